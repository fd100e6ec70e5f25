// The board's sound side as the board core drives it.
#pragma once
#include <cstddef>
#include <cstdint>

bool hx40_snd_init(const char* rom_dir);
void hx40_snd_set_run(bool run);
void hx40_snd_poll();
void hx40_snd_slice();
void hx40_snd_inputs(uint16_t buttons, int32_t a0, int32_t a1, int32_t a2);
uint16_t hx40_snd_outputs();
void hx40_snd_set_output(int on);
void hx40_snd_close();
int hx40_snd_debug(char* buf, size_t size);

// Recorder of every input change; null unless a recording is open.
extern void (*hx40_input_rec_hook)(uint16_t buttons, int32_t a0, int32_t a1, int32_t a2);
