/*
 * Stands in for the DSP without running any program: init and vblank go to the shared event list,
 * while control bytes, step counts and serial calls go to the counters.
 */
#include "dsp/hx40_dsp.h"
#include "board/hx40_hw.h"
#include "tests/fakes/fakes.h"

#include <cstdio>

uint8_t g_hx40_in_vblank;
int32_t* g_hx40_pointrom;
uint32_t g_hx40_pointrom_words;

bool hx40_dsp_init(const char*)
{
    fake_events().push_back("dsp_init");
    // Set even when the init is told to fail, so a call through the pointer still lands in
    // dsp_controls.
    g_hx40_dsp_control = hx40_dsp_control;
    return fake_cfg().dsp_init_ok;
}

void hx40_dsp_control(uint8_t value) { fake_n().dsp_controls.push_back(value); }

void hx40_dsp_run(int32_t steps)
{
    fake_n().dsp_runs.push_back(steps);
    // Shares its index with dsp_runs, so a test can tell which runs came during vblank.
    fake_n().dsp_run_vblank.push_back(g_hx40_in_vblank);
    fake_n().dsp_steps += steps;
}

void hx40_dsp_serial() { fake_n().dsp_serial++; }

void hx40_dsp_vblank()
{
    fake_n().dsp_vblank++;
    fake_events().push_back("dsp_vblank");
}

int hx40_dsp_debug(char* buf, size_t size) { return std::snprintf(buf, size, "dsp: none"); }

bool hx40_dsp_slave_active() { return false; }

bool qf_c25_exec(c25_dsp*, uint16_t) { return false; }

void (*g_hx40_video_pdp_begin)(c25_dsp* dsp);
void (*g_hx40_video_render_refresh)(c25_dsp* dsp, uint16_t value);
