// The board's DSP as the board core drives it.
#pragma once
#include <cstddef>
#include <cstdint>

struct c25_dsp;

bool hx40_dsp_init(const char* rom_dir);
void hx40_dsp_control(uint8_t value);
void hx40_dsp_run(int32_t steps);
void hx40_dsp_serial();
void hx40_dsp_vblank();
int hx40_dsp_debug(char* buf, size_t size);
bool hx40_dsp_slave_active();

// 1 while the scheduler runs the vertical-blank share of a frame's DSP steps.
extern uint8_t g_hx40_in_vblank;

// The point ROM: signed 24-bit entries sign-extended to 32 bits.
extern int32_t* g_hx40_pointrom;
extern uint32_t g_hx40_pointrom_words;

uint8_t hx40_dsp_active();
uint8_t hx40_dsp_faulted();
uint32_t hx40_dsp_pdp_begins();
// The one DSP record, null before a successful hx40_dsp_init.
c25_dsp* hx40_dsp_record();
// The slave upload as the port-7 words left it.
struct hx40_dsp_slave {
    int32_t words;   // words sent to the slave since start-up
    int32_t state;   // 0 idle, 1 start index expected, 2 words follow
    int32_t index;   // start index plus words sent
};
hx40_dsp_slave hx40_dsp_slave_state();
// Frees the record and the point ROM (the system keeps them to the end; tests start afresh).
void hx40_dsp_release();

// The video hand-off's callbacks, installed by the renderer; the DSP skips
// them while they are null.
extern void (*g_hx40_video_pdp_begin)(c25_dsp* dsp);
extern void (*g_hx40_video_render_refresh)(c25_dsp* dsp, uint16_t value);

// The game's DSP program, translated ahead of time.
bool qf_c25_exec(c25_dsp* dsp, uint16_t pc);
