// The VR host (or desktop window) as the board core drives it.
#pragma once
#include <cstdint>

struct hx40_host_desc;
struct hx40_input_desc;

bool hx40_host_open(const hx40_host_desc* desc, int32_t scale, uint8_t fullscreen);
// Why the last open failed, in a few words for the player; empty after one
// that worked.
const char* hx40_host_open_failure();
bool hx40_host_open_headless();
bool hx40_host_active();
int hx40_host_frame();
bool hx40_host_restart_requested();
void hx40_host_shot(const char* name);
void hx40_host_close();
// The aim's normalised screen position and whether it is on the picture;
// answers whether the host is open.
bool hx40_host_pointer(float* x, float* y, bool* valid);

void hx40_out_poll(uint16_t outputs);
void hx40_out_close();
void hx40_input_init(const hx40_input_desc* table);
void hx40_input_update();
void hx40_input_close();
int hx40_input_page();
void hx40_input_event();
void hx40_input_neutral();
bool hx40_input_aim(float* x, float* y);
// Every value the sound MCU writes to its register 0x32.
void hx40_input_motor(uint8_t value);
