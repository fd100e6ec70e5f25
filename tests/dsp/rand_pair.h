// The differential tests' random program, and a translated and a reference
// DSP over the same random point ROM, data memory and DSP RAM.
#pragma once
#include "tests/dsp/c25_ref.h"
#include "tests/dsp/dsp_fixture.h"

#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

bool c25_rand_exec(c25_dsp* d, uint16_t pc);
extern const uint16_t c25_rand_image[];
extern const size_t c25_rand_image_size;
extern const uint16_t c25_rand_seeds[];
extern const size_t c25_rand_seed_count;

inline void rand_program(c25_ref_program& prog)
{
    prog.image.assign(65536, 0);
    prog.start.assign(65536, 0);
    std::memcpy(prog.image.data(), c25_rand_image, c25_rand_image_size * sizeof(uint16_t));
    for (size_t i = 0; i < c25_rand_seed_count; ++i)
        prog.start[c25_rand_seeds[i]] = 1;
}

// Both records start at 0 with the timer at 500 of 997 and the PDP off.
inline void rand_pair(std::mt19937& rng, const c25_ref_program& prog, dsp_box& xl, dsp_box& ref,
                      std::vector<int32_t>& rom)
{
    rom.assign(4096, 0);
    for (int32_t& v : rom)
        v = int32_t(rng() & 0xFFFFFF) - 0x800000;
    std::vector<uint16_t> data(65536);
    for (uint16_t& v : data)
        v = uint16_t(rng());
    for (uint32_t& v : xl.ram)
        v = rng() & 0xFFFFFF;
    ref.ram = xl.ram;
    for (dsp_box* b : {&xl, &ref}) {
        c25_dsp* d = b->get();
        std::memcpy(d->prog, prog.image.data(), 65536 * sizeof(uint16_t));
        std::memcpy(d->data, data.data(), sizeof d->data);
        d->dsp_ram = b->ram.data();
        d->point_rom = rom.data();
        d->point_rom_count = uint32_t(rom.size());
        d->pdp_enabled = 0;
        d->prd = 997;
        d->tim = 500;
        d->pc = 0;
    }
    xl->exec = c25_rand_exec;
    ref->exec = c25_ref_exec;
}
