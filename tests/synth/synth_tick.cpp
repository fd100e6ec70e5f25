// Stand-in for the board scheduler until the real one is linked instead.
#include "tests/synth/synth.h"

int32_t synth_tick_calls = 0;
int32_t synth_tick_budget = 4187;
void (*synth_tick_hook)() = nullptr;

void rr_tick()
{
    synth_tick_calls++;
    rr_budget = synth_tick_budget;
    if (synth_tick_hook)
        synth_tick_hook();
}
