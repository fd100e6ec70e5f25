// Inside views of the board's sound glue, for its tests and diagnostics.
#pragma once
#include <cstdint>

struct m37710_cpu;
struct k617_chip;

struct hx40_snd_probe {
    bool ready;
    bool running;
    bool faulted;
    bool chip_ok;
    uint64_t grid;
    uint64_t base;
    uint64_t cyc_owed;
    int64_t pin_shift;
    uint64_t pin_n;
    uint64_t chip_done;
    uint16_t pressed;
    uint16_t adc[8];
    uint8_t iocontrol;
    uint8_t outdata;
    uint32_t dump_frames;
};
hx40_snd_probe hx40_snd_probe_now();
bool hx40_snd_faulted();

m37710_cpu* hx40_snd_cpu();
k617_chip* hx40_snd_chip();
// The MCU's bus and port callbacks as the MCU calls them.
uint8_t hx40_snd_bus_read(uint32_t addr);
void hx40_snd_bus_write(uint32_t addr, uint8_t value);
uint8_t hx40_snd_port_read(uint8_t sfr, uint8_t current);
void hx40_snd_port_write(uint8_t sfr, uint8_t value);
// Board time of video-line interrupt n with the current schedule offset.
uint64_t hx40_snd_line_time(uint64_t n);

// Back to the state before hx40_snd_init (captures closed, memories
// released), so a test can start the glue again.
void hx40_snd_test_reset();
// Largest number of frames the WAV capture takes before it stops.
void hx40_snd_test_dump_limit(uint32_t frames);
