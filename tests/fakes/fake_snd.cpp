/*
 * Stands in for the sound board: calls are noted in the shared fake state, and inputs are also
 * passed to the recording hook when one is set. Init installs the run switch before it reports
 * success or failure.
 */
#include "sound/hx40_snd.h"
#include "board/hx40_hw.h"
#include "board/hx40_xlident.h"
#include "tests/fakes/fakes.h"

#include <cstdio>

void (*hx40_input_rec_hook)(uint16_t, int32_t, int32_t, int32_t);

// The double translates no sound program: the start-up checks nothing against it.
extern const hx40_xl_ident snd_program_ident = {0, 0, 0};

bool hx40_snd_init(const char*)
{
    fake_events().push_back("snd_init");
    g_hx40_snd_set_run = hx40_snd_set_run;
    if (!fake_cfg().snd_init_ok)
        return false;
    // A hook set before init gets one starting state here: no buttons, then 512, 0, 0. It is not
    // added to snd_inputs, which holds only later calls.
    if (hx40_input_rec_hook)
        hx40_input_rec_hook(0, 512, 0, 0);
    return true;
}

void hx40_snd_set_run(bool run) { fake_n().snd_runs.push_back(run); }
void hx40_snd_poll() { fake_n().snd_poll++; }
void hx40_snd_slice() { fake_n().snd_slice++; }

void hx40_snd_inputs(uint16_t buttons, int32_t a0, int32_t a1, int32_t a2)
{
    if (hx40_input_rec_hook)
        hx40_input_rec_hook(buttons, a0, a1, a2);
    fake_n().snd_inputs.push_back({buttons, a0, a1, a2});
    fake_events().push_back("snd_inputs");
}

uint16_t hx40_snd_outputs() { return fake_cfg().snd_outputs; }
void hx40_snd_set_output(int) {}
void hx40_snd_close() { fake_events().push_back("snd_close"); }
int hx40_snd_debug(char* buf, size_t size) { return std::snprintf(buf, size, "snd: none"); }
