// Effective addresses and data movement: registers, flags, memory and the
// order of bus accesses for each addressing form.
#include <gtest/gtest.h>
#include "xl_fixture.h"

namespace {

// Addresses in the rows follow from the operands. For ([-26762,a6],d3.w*2), 0xE08000-26762 is
// 0xE01776, the pointer there is 0xE00200, and word 3 doubled adds 6. A word index uses the low
// half alone and is signed, so D1=0xFFFE means -2. A7 is 0xE3EFFC once the return address is
// pushed, and a byte push moves it by 2 to keep it even, hence 0xE3EFFA. In movem.l d0/a3,-(a3)
// the stored a3 is the start value less 4, 0xE000FC, not the final 0xE000F8.
const xl_case k_cases[] = {
    {"move.l (a0)+,(a5)+", sym_mv_l_pi_pi, "A0=0xE00100 A5=0xE00200 M4[0xE00100]=0x80000000 X=1",
     "A0=0xE00104 A5=0xE00204 M4[0xE00200]=0x80000000 N=1 Z=0 V=0 C=0 X=1", "R4@0xE00100 W4@0xE00200=0x80000000"},
    {"move.w -(a2),-(a0)", sym_mv_w_pd_pd, "A2=0xE00102 A0=0xE00202 M2[0xE00100]=0", "A2=0xE00100 A0=0xE00200 Z=1",
     "R2@0xE00100 W2@0xE00200=0x0"},
    {"move.l (31,a0,d0.w),(a0)+", sym_mv_l_idx_pi, "A0=0xE00100 D0=0x7FFF0002 M4[0xE00121]=0x1234", "A0=0xE00104 M4[0xE00100]=0x1234",
     "R4@0xE00121 W4@0xE00100=0x1234"},
    {"move.b ([-26762,a6],d3.w*2),d3", sym_mv_b_memind, "A6=0xE08000 D3=0xAB000003 M4[0xE01776]=0xE00200 M1[0xE00206]=0x85",
     "D3=0xAB000085 N=1", "R4@0xE01776 R1@0xE00206"},
    {"move.b d1,-(a7) lands on the even address", sym_mv_b_a7, "D1=0x5A D2=0x11111111", "D2=0x1111115A",
     "W1@0xE3EFFA=0x5A R1@0xE3EFFA"},
    {"move.w (a0),d0 keeps the upper word", sym_mv_w_ind, "A0=0xE00000 D0=0x12345678 M2[0xE00000]=0xABCD X=1",
     "D0=0x1234ABCD N=1 X=1"},
    {"move.b from an address register", sym_mv_b_an, "A1=0x12345680 D0=0xFFFFFFFF", "D0=0xFFFFFF80 N=1"},
    {"movea.w sign-extends, no flags", sym_movea_w, "A0=0xE00000 M2[0xE00000]=0x8000 Z=1", "A1=0xFFFF8000"},
    {"absolute short reaches 0xFFxxxx", sym_mv_absw, "M1[0xFFC7C8]=0x42", "D0=0x42", "R1@0xFFC7C8"},
    {"full format bd.w with scale 8", sym_mv_full_bd, "A0=0xE00000 D1=0x10 M4[0xE01080]=0x55", "D2=0x55", "R4@0xE01080"},
    {"suppressed base", sym_mv_nobase, "D1=0x7FFF0010 M4[0x2020]=0x66", "D2=0x66", "R4@0x2020"},
    {"pre-indexed memory indirect", sym_mv_pre, "A0=0xE00000 D1=0x2 M4[0xE00018]=0xE00300 M4[0xE00308]=0x77", "D2=0x77",
     "R4@0xE00018 R4@0xE00308"},
    {"post-indexed memory indirect", sym_mv_post, "A0=0xE00000 D1=0x20 M4[0xE00000]=0xE00400 M4[0xE00424]=0x88", "D2=0x88",
     "R4@0xE00000 R4@0xE00424"},
    {"memory indirect without base", sym_mv_indnobase, "D1=0xFFFE M4[0x2000]=0xE00500 M4[0xE004FE]=0x99", "D2=0x99",
     "R4@0x2000 R4@0xE004FE"},
    {"two indirect operands: pointer, data, pointer, write", sym_mv_mem_mem_ind,
     "A0=0xE00000 A1=0xE00010 M4[0xE00000]=0xE00100 M4[0xE00010]=0xE00200 M2[0xE00100]=0x1234", "M2[0xE00200]=0x1234",
     "R4@0xE00000 R2@0xE00100 R4@0xE00010 W2@0xE00200=0x1234"},
    {"lea (pc,d0.w*4)", sym_lea_pc_idx, "D0=2", "A0=" + std::to_string(sym_data_pc_table + 8) + " D1=0x33333333"},
    {"pea (d16,pc) pushes a constant", sym_pea_pc, "", "D0=" + std::to_string(sym_pea_target)},
    {"movem.w (a1)+ sign-extends", sym_movem_w_pi, "A1=0xE00000 M2[0xE00000]=0x8001 M2[0xE00002]=0x7FFF M2[0xE00004]=0xFFFF",
     "A1=0xE00006 D5=0xFFFF8001 D6=0x7FFF D7=0xFFFFFFFF"},
    {"movem.l d0/a3,-(a3) stores a3 minus 4", sym_movem_pd_base, "A3=0xE00100 D0=0x11", "A3=0xE000F8 M4[0xE000F8]=0x11 M4[0xE000FC]=0xE000FC",
     "W4@0xE000FC=0xE000FC W4@0xE000F8=0x11"},
    {"movem.w to a control address", sym_movem_store_ctl, "A0=0xE00000 D0=0x12345678 A1=0xABCD", "M2[0xE00004]=0x5678 M2[0xE00006]=0xABCD",
     "W2@0xE00004=0x5678 W2@0xE00006=0xABCD"},
    {"movep.w gathers two bytes", sym_movep_w_ld, "A6=0xE08000 D0=0xAAAA5555 M1[0xE03B1B]=0x04 M1[0xE03B1D]=0x07 Z=1 N=1",
     "D0=0xAAAA0407", "R1@0xE03B1B R1@0xE03B1D"},
    {"movep.l scatters four bytes", sym_movep_l_st, "A0=0xE00100 D1=0xAABBCCDD",
     "M1[0xE00172]=0xAA M1[0xE00174]=0xBB M1[0xE00176]=0xCC M1[0xE00178]=0xDD M1[0xE00173]=0",
     "W1@0xE00172=0xAA W1@0xE00174=0xBB W1@0xE00176=0xCC W1@0xE00178=0xDD"},
    {"link and unlk", sym_link_unlk, "A6=0x1234", "D0=0xE3EFF0 D1=0xE3EFF8 M4[0xE3EFF8]=0x1234"},
    {"exg d0,a1", sym_exg_da, "D0=1 A1=2", "D0=2 A1=1"},
    {"swap", sym_swap_d0, "D0=0x00018000", "D0=0x80000001 N=1"},
    {"ext.w", sym_ext_w, "D0=0x12345680", "D0=0x1234FF80 N=1"},
    {"ext.l", sym_ext_l, "D0=0x12348000", "D0=0xFFFF8000 N=1"},
    {"extb.l", sym_extb_l, "D0=0x1234567F", "D0=0x7F"},
    {"clr.w writes only", sym_clr_w_d16, "A5=0xE00000 M2[0xE000DA]=0xFFFF N=1 C=1", "M2[0xE000DA]=0 Z=1 N=0 C=0", "W2@0xE000DA=0x0"},
    {"moveq #-1", sym_moveq_m1, "Z=1 V=1 C=1", "D0=0xFFFFFFFF N=1 Z=0 V=0 C=0"},
};

class Moves : public ::testing::TestWithParam<xl_case> {};

TEST_P(Moves, Case)
{
    // An empty string from xl_run_case is a pass; anything else is printed with the row's name.
    EXPECT_EQ(xl_run_case(GetParam()), "") << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Table, Moves, ::testing::ValuesIn(k_cases));

TEST(Moves, PostincrementIsStoredBeforeTheAccess)
{
    xl_reset();
    rr_set_al(0, 0xE00100);
    rr_set_al(5, 0xE00200);
    // Static, so the hook lambda can reach it without a capture; clear then drops what an earlier
    // run in the same process left.
    static std::vector<uint32_t> seen;
    seen.clear();
    // The hook samples A0 and A5 at the moment of the destination write, when both must already
    // have moved on by 4.
    g_bus_hook = [](const xl_access& a) {
        if (a.kind == 'W' && a.addr == 0xE00200) {
            seen.push_back(rr_al(0));
            seen.push_back(rr_al(5));
        }
    };
    xl_call(sym_mv_l_pi_pi);
    // Exactly one write to 0xE00200 gives two entries, and the size must be right before they are
    // indexed.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], 0xE00104u);
    EXPECT_EQ(seen[1], 0xE00204u);
}

TEST(Moves, PopOfFifteenRegistersDropsTheA7Value)
{
    xl_reset();
    // The return address takes the top 4 bytes, and the 15 longs lie directly below it, from base
    // to base+59.
    uint32_t base = 0xE3F000u - 4 - 60;
    for (uint32_t i = 0; i < 15; ++i) m_wr(base + 4 * i, 4, 0x1000 + i);
    g_logging = true;
    xl_call(sym_movem_pop15);
    int reads = 0;
    // The range stops short of base+60, where the return address is, so the RTS pop isn't counted.
    for (auto& a : g_log) reads += a.kind == 'R' && a.size == 4 && a.addr >= base && a.addr < base + 60;
    EXPECT_EQ(reads, 15);
    // D0 to D6 take the first seven longs and A0 to A6 the next seven. The fifteenth, 0x100E,
    // belongs to A7 and is read but not kept: A7 ends the pop at base+60, and the RTS adds 4 to
    // give 0xE3F000.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(rr_dl(i), 0x1000u + uint32_t(i));
    for (int i = 0; i < 7; ++i) EXPECT_EQ(rr_al(i), 0x1007u + uint32_t(i));
    EXPECT_EQ(rr_al(7), 0xE3F000u);
}

TEST(Moves, PushOfThirteenRegistersWritesA6FirstAndD0Lowest)
{
    xl_reset();
    for (int i = 0; i < 7; ++i) rr_set_dl(i, 0xD0 + uint32_t(i));
    // A0 isn't among the pushed registers, so only A1 to A6 get marker values.
    for (int i = 1; i < 7; ++i) rr_set_al(i, 0xA0 + uint32_t(i));
    g_logging = true;
    xl_call(sym_movem_push13);
    uint32_t sp = 0xE3F000u - 4;
    ASSERT_GE(g_log.size(), 13u);
    // Predecrement goes from the highest register down, so A6 lands just below the return address
    // and D0 at the lowest address, 13*4=52 bytes down. Read upwards, slots 0 to 6 are D0 to D6
    // and slot 7 is A1.
    EXPECT_EQ(g_log[0], (xl_access{'W', sp - 4, 4, 0xA6}));
    EXPECT_EQ(g_log[12], (xl_access{'W', sp - 52, 4, 0xD0}));
    EXPECT_EQ(m_rd(sp - 52 + 4 * 7, 4), 0xA1u);
}

}  // namespace
