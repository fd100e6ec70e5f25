// The fields of the game descriptor that the sound side reads, for tests and
// benchmarks that start the sound glue without the whole game.
#pragma once
#include "board/hx40_game.h"

inline hx40_game snd_test_desc()
{
    hx40_game g{};
    g.tag = "QF";
    g.mcu_rom = "qv1data.8k";
    g.wave_rom_a = "qv1wavea.2l";
    g.wave_rom_b = "qv1waveb.1l";
    g.wave_offset_a = 0;
    g.wave_offset_b = 8388608;
    g.wave_size = 16777216;
    g.input_mask = 0xFFFF;
    g.analog_channel_1 = 1;
    g.analog_channel_2 = 2;
    g.mbox_poll = 1;
    return g;
}
