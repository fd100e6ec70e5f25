// Quellfire's ROM set: every file with its exact size and zip spelling. Kept in
// an object of its own so that tools that only need the list link without the
// game's hooks.
#include "board/hx40_game.h"

const hx40_rom k_roms[] = {
    {"qv2verb.1", 1048576, "qv2ver-b.1", nullptr},
    {"qv2verb.2", 1048576, "qv2ver-b.2", nullptr},
    {"qv2verb.3", 1048576, "qv2ver-b.3", nullptr},
    {"qv2verb.4", 1048576, "qv2ver-b.4", nullptr},
    {"qv1data.8k", 524288, nullptr, nullptr},
    {"qv1scg0.12f", 2097152, nullptr, nullptr},
    {"qv1scg1.10f", 2097152, nullptr, nullptr},
    {"qv1scg2.8f", 2097152, nullptr, nullptr},
    {"qv1scg3.7f", 2097152, nullptr, nullptr},
    {"qv1scg4.5f", 2097152, nullptr, nullptr},
    {"qv1scg5.3f", 2097152, nullptr, nullptr},
    {"qv1cg0.8d", 2097152, nullptr, nullptr},
    {"qv1cg1.10d", 2097152, nullptr, nullptr},
    {"qv1cg2.12d", 2097152, nullptr, nullptr},
    {"qv1cg3.13d", 2097152, nullptr, nullptr},
    {"qv1cg4.14d", 2097152, nullptr, nullptr},
    {"qv1cg5.16d", 2097152, nullptr, nullptr},
    {"qv1cg6.18d", 2097152, nullptr, nullptr},
    {"qv1ccrl.3d", 2097152, nullptr, nullptr},
    {"qv1ccrh.1d", 524288, nullptr, nullptr},
    {"qv1ptrl0.18k", 524288, nullptr, nullptr},
    {"qv1ptrl1.16k", 524288, nullptr, nullptr},
    {"qv1ptrl2.15k", 524288, nullptr, nullptr},
    {"qv1ptrm0.18j", 524288, nullptr, nullptr},
    {"qv1ptrm1.16j", 524288, nullptr, nullptr},
    {"qv1ptrm2.15j", 524288, nullptr, nullptr},
    {"qv1ptru0.18f", 524288, nullptr, nullptr},
    {"qv1ptru1.16f", 524288, nullptr, nullptr},
    {"qv1ptru2.15f", 524288, nullptr, nullptr},
    {"qv1wavea.2l", 4194304, nullptr, nullptr},
    {"qv1waveb.1l", 2097152, nullptr, nullptr},
};
static_assert(sizeof k_roms / sizeof k_roms[0] == 31);
