// Single bits, bit fields (against a bit-by-bit reference with byte logs),
// BCD against decimal arithmetic, and the status-register and system forms.
#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include "xl_fixture.h"
#include "xl_oracle.h"

namespace {

// Each row gives a name, the routine, the starting state, the expected state and, in some rows,
// the bus log, where R1@ is a one-byte read and W1@ a one-byte write. Register bit numbers wrap at
// 32: D1=37 tests bit 5, which is set in 0x25, so Z=0. In the bfexts row, offset 2 and width 4
// pick 1000 out of 0xE0, which extends to 0xFFFFFFF8. For 0x0F+0x0F the raw sum 0x1E gains 6,
// giving 0x24.
const xl_case k_bits[] = {
    {"btst d0,d0 modulo 32", sym_btst_r, "D0=0x25 D1=37 Z=1", "Z=0"},
    {"bset register", sym_bset_r, "D0=0 D1=13 X=1 N=1 V=1 C=1", "D0=0x2000 Z=1"},
    {"bclr register", sym_bclr_r, "D0=0xFFFFFFFF D1=31", "D0=0x7FFFFFFF Z=0"},
    {"bchg register", sym_bchg_r, "D0=1 D1=32", "D0=0 Z=0"},
    {"bset #13", sym_bset_imm, "D0=0", "D0=0x2000 Z=1"},
    {"btst memory: one read, modulo 8", sym_btst_mem, "A0=0xE00000 D1=9 M1[0xE00000]=0x02", "Z=0", "R1@0xE00000"},
    {"bset memory", sym_bset_mem, "A0=0xE00000 D1=9 M1[0xE00000]=0", "M1[0xE00000]=2 Z=1", "R1@0xE00000 W1@0xE00000=0x2"},
    {"bclr #0 writes the unchanged byte", sym_bclr0_mem, "A0=0xE00000 M1[0xE00000]=0xFE", "Z=1", "R1@0xE00000 W1@0xE00000=0xFE"},
    {"bset d1,(a7)+ steps by 2", sym_bset_a7pi, "D1=0 M1[0xE3EFFA]=0", "M1[0xE3EFFA]=1 Z=1"},
    {"bfexts ($A9){2:d1}", sym_bfexts_imm, "D1=4 M1[0xA9]=0xE0 V=1 C=1", "D0=0xFFFFFFF8 N=1 Z=0 V=0 C=0", "R1@0xA9"},
    {"bfexts width 32 reads five bytes", sym_bfexts_imm, "D1=0", "D0=0xFFFFFFFF N=1 Z=0",
     "R1@0xA9 R1@0xAA R1@0xAB R1@0xAC R1@0xAD"},
    {"abcd -(a1),-(a0): destination byte first", sym_abcd_mem, "A0=0xE00001 A1=0xE00011 M1[0xE00000]=0x45 M1[0xE00010]=0x38 Z=1",
     "A0=0xE00000 A1=0xE00010 M1[0xE00000]=0x83 Z=0", "R1@0xE00000 R1@0xE00010 W1@0xE00000=0x83"},
    {"abcd 0x99+0x01", sym_abcd_r, "D0=0x99 D1=0x01 Z=1", "D0=0 C=1 X=1 Z=1"},
    {"abcd 0x50+0x50", sym_abcd_r, "D0=0x50 D1=0x50", "D0=0 C=1 X=1"},
    {"abcd invalid digits 0x0F+0x0F", sym_abcd_r, "D0=0x0F D1=0x0F Z=1", "D0=0x24 Z=0"},
    {"pack", sym_pack_r, "D1=0x0304", "D0=0x34"},
    {"unpk", sym_unpk_r, "D1=0x47", "D0=0x3437"},
    {"tas memory", sym_tas_mem, "A0=0xE00000 M1[0xE00000]=0x05 V=1 C=1 X=1", "M1[0xE00000]=0x85 X=1 V=0 C=0", "R1@0xE00000 W1@0xE00000=0x85"},
    {"cas.l equal writes the update", sym_cas_l, "A0=0xE00000 D1=5 D2=9 M4[0xE00000]=5", "M4[0xE00000]=9 Z=1",
     "R4@0xE00000 W4@0xE00000=0x9"},
    {"cas.l unequal loads the compare register", sym_cas_l, "A0=0xE00000 D1=5 D2=9 M4[0xE00000]=7", "D1=7 N=0 C=0", "R4@0xE00000"},
};
class Bits : public ::testing::TestWithParam<xl_case> {};
TEST_P(Bits, Case) { EXPECT_EQ(xl_run_case(GetParam()), "") << GetParam().name; }
INSTANTIATE_TEST_SUITE_P(Table, Bits, ::testing::ValuesIn(k_bits));

// Bit k of a field counts from the most significant bit of the base byte.
enum class F { Tst, Extu, Exts, Ffo, Chg, Clr, Set, Ins };

// A loop over single bits works out the expected result, then the routine runs and its registers,
// flags, memory bytes and bus log are compared. The register form follows with the same offset and
// width.
TEST(BitFields, MemoryAndRegisterAgainstBitwiseReference)
{
    struct Op { F f; uint32_t mem, reg; };
    const Op ops[] = {{F::Tst, sym_bftst_mem, sym_bftst_reg}, {F::Extu, sym_bfextu_mem, sym_bfextu_reg},
                      {F::Exts, sym_bfexts_mem, sym_bfexts_reg}, {F::Ffo, sym_bfffo_mem, sym_bfffo_reg},
                      {F::Chg, sym_bfchg_mem, sym_bfchg_reg}, {F::Clr, sym_bfclr_mem, sym_bfclr_reg},
                      {F::Set, sym_bfset_mem, sym_bfset_reg}, {F::Ins, sym_bfins_mem, sym_bfins_reg}};
    std::mt19937 rng(330);
    xl_reset();
    int failures = 0;
    // The uneven step visits offsets -9, -2, 5, 6, 7, 8, 15, 22, 29 and 36: negative ones,
    // neighbours around a byte boundary, and one beyond 31 that must wrap in the register form.
    for (const Op& op : ops)
        for (int off = -9; off < 40; off += (off >= 0 && off < 8) ? 1 : 7)
            for (uint32_t w = 1; w <= 32; ++w) {
                // The window leaves room around the base byte at index 2: offset -9 starts in byte
                // 0, and offset 36 with width 32 ends at bit 83, in byte 10.
                uint8_t bytes[16];
                for (auto& b : bytes) b = uint8_t(rng());
                uint32_t ins = uint32_t(rng()), reg = uint32_t(rng());
                // reference, memory form; base byte at 0xE00002
                uint8_t want_mem[16];
                std::memcpy(want_mem, bytes, 16);
                uint32_t field = 0;
                auto bitpos = [&](uint32_t i, uint32_t& byte, uint32_t& bit) {
                    // Adding 16 keeps k non-negative, so division and remainder give a true byte
                    // and bit: offset -9 with i=0 gives k=7, which is byte 0, bit 0.
                    int64_t k = int64_t(off) + i + 16;  // from the MSB of byte 0
                    byte = uint32_t(k / 8);
                    bit = 7 - uint32_t(k % 8);
                };
                for (uint32_t i = 0; i < w; ++i) {
                    uint32_t by, bi;
                    bitpos(i, by, bi);
                    field = (field << 1) | ((bytes[by] >> bi) & 1);
                }
                // Only the low w bits of nf are used, so the extra high ones in ~field do no harm.
                uint32_t nf = op.f == F::Chg ? ~field : op.f == F::Clr ? 0 : op.f == F::Set ? 0xFFFFFFFFu : ins;
                bool writes = op.f == F::Chg || op.f == F::Clr || op.f == F::Set || op.f == F::Ins;
                if (writes)
                    for (uint32_t i = 0; i < w; ++i) {
                        uint32_t by, bi;
                        bitpos(i, by, bi);
                        uint32_t v = (nf >> (w - 1 - i)) & 1;
                        want_mem[by] = uint8_t((want_mem[by] & ~(1u << bi)) | (v << bi));
                    }
                // An insert sets N and Z from the inserted value, the other forms from the field
                // before any change. Width 32 needs its own mask because shifting a 32-bit value
                // by 32 is undefined.
                uint32_t flagsrc = op.f == F::Ins ? (ins & (w == 32 ? ~0u : (1u << w) - 1)) : field;
                xl_flags wf{1, int((flagsrc >> (w - 1)) & 1), flagsrc == 0, 0, 0};
                uint32_t d0_want = ins;
                if (op.f == F::Extu) d0_want = field;
                if (op.f == F::Exts) d0_want = uint32_t(sval(field, int(w)));
                if (op.f == F::Ffo) {
                    // k counts the zeros ahead of the first set bit and stops at w for an all-zero
                    // field: offset 5 gives 7 for field 0010 and 9 for 0000.
                    uint32_t k = 0;
                    while (k < w && !((field >> (w - 1 - k)) & 1)) ++k;
                    d0_want = uint32_t(off) + k;
                }
                for (int i = 0; i < 16; ++i) m_wr(0xE00000 + uint32_t(i), 1, bytes[i]);
                rr_set_al(0, 0xE00002);
                rr_set_dl(0, ins);
                // Width 32 is passed with the low five bits zero, and the set bits above them must
                // be ignored.
                rr_set_dl(1, w == 32 ? 0xFFFFFF00u : w);
                rr_set_dl(2, uint32_t(off));
                xl_set_flags({1, 0, 0, 1, 1});
                g_log.clear();
                g_logging = true;
                xl_call(op.mem);
                g_logging = false;
                bool ok = rr_dl(0) == d0_want && xl_now() == wf;
                for (int i = 0; i < 16; ++i) ok = ok && m_rd(0xE00000 + uint32_t(i), 1) == want_mem[i];
                // byte log: n reads ascending, then (changing forms) n writes ascending
                int64_t first = (int64_t(off) + 16) >> 3;
                // n is the number of bytes the field touches. The double remainder turns a
                // negative offset into a bit position: -9 becomes 7, so width 1 needs one byte and
                // width 2 needs two.
                uint32_t n = (uint32_t((off % 8 + 8) % 8) + w + 7) / 8;
                // The extra entry is the return address popped by the routine's RTS.
                size_t expect_log = n * (writes ? 2 : 1) + 1;
                ok = ok && g_log.size() == expect_log;
                for (uint32_t i = 0; ok && i < n; ++i) {
                    ok = g_log[i].kind == 'R' && g_log[i].addr == 0xE00000 + uint32_t(first + i) && g_log[i].size == 1;
                    if (writes) ok = ok && g_log[n + i].kind == 'W' && g_log[n + i].addr == 0xE00000 + uint32_t(first + i);
                }
                if (!ok && failures++ < 6)
                    ADD_FAILURE() << "mem op " << int(op.f) << " off " << off << " w " << w << ": D0=" << std::hex
                                  << rr_dl(0) << " want " << d0_want << " " << xl_str(xl_now()) << " want " << xl_str(wf)
                                  << " log " << std::dec << g_log.size() << " want " << expect_log;
                // register form, offsets taken modulo 32 from bit 31
                uint32_t rfield = 0, rwant = reg;
                // The unsigned sum wraps cleanly because 2^32 is a multiple of 32: offset -9
                // starts at position 23, which is bit 8. A field running past bit 0 goes on at bit
                // 31.
                for (uint32_t i = 0; i < w; ++i) rfield = (rfield << 1) | ((reg >> (31 - ((uint32_t(off) + i) & 31))) & 1);
                if (op.f == F::Chg) nf = ~rfield;
                if (writes)
                    for (uint32_t i = 0; i < w; ++i) {
                        uint32_t bit = 31 - ((uint32_t(off) + i) & 31);
                        rwant = (rwant & ~(1u << bit)) | (((nf >> (w - 1 - i)) & 1) << bit);
                    }
                uint32_t rflagsrc = op.f == F::Ins ? flagsrc : rfield;
                xl_flags rwf{1, int((rflagsrc >> (w - 1)) & 1), rflagsrc == 0, 0, 0};
                uint32_t rd0 = ins;
                if (op.f == F::Extu) rd0 = rfield;
                if (op.f == F::Exts) rd0 = uint32_t(sval(rfield, int(w)));
                if (op.f == F::Ffo) {
                    uint32_t k = 0;
                    while (k < w && !((rfield >> (w - 1 - k)) & 1)) ++k;
                    rd0 = uint32_t(off) + k;
                }
                // D1 and D2 aren't loaded again: they still have to hold the width and offset from
                // the memory call.
                rr_set_dl(0, ins);
                rr_set_dl(3, reg);
                xl_set_flags({1, 0, 0, 1, 1});
                xl_call(op.reg);
                if ((rr_dl(0) != rd0 || rr_dl(3) != rwant || !(xl_now() == rwf)) && failures++ < 6)
                    ADD_FAILURE() << "reg op " << int(op.f) << " off " << off << " w " << w << ": D0=" << std::hex
                                  << rr_dl(0) << " want " << rd0 << " D3=" << rr_dl(3) << " want " << rwant;
            }
    EXPECT_EQ(failures, 0);
}

uint32_t bcd(int v) { return uint32_t((v / 10) << 4 | (v % 10)); }

TEST(Bcd, AbcdSbcdNbcdOverAllDigitPairs)
{
    xl_reset();
    int failures = 0;
    for (int a = 0; a < 100; ++a)
        for (int b = 0; b < 100; ++b)
            for (int x = 0; x < 2; ++x)
                for (int zin = 0; zin < 2; ++zin) {
                    // dec holds the exact decimal result, from -100 to 199. The unary form doesn't
                    // depend on b, so it runs just for b=0.
                    struct { uint32_t routine; int dec; bool unary; } forms[3] = {
                        {sym_abcd_r, a + b + x, false}, {sym_sbcd_r, a - b - x, false}, {sym_nbcd_r, -a - x, true}};
                    for (auto& fm : forms) {
                        if (fm.unary && b) continue;
                        int carry = fm.dec < 0 || fm.dec > 99;
                        // Brings the result back into 0 to 99: -1 becomes 99 with a borrow, and
                        // 199 becomes 99 with a carry.
                        uint32_t r = bcd(((fm.dec % 100) + 100) % 100);
                        rr_set_dl(0, 0xABCDEF00u | bcd(a));
                        rr_set_dl(1, bcd(b));
                        xl_set_flags({x, 1, zin, 1, 0});
                        xl_call(fm.routine);
                        // Z is cleared by a non-zero result but not set by a zero one, so a chain
                        // of bytes can be tested as a whole. N and V go in as 1 and must come out
                        // as 1.
                        xl_flags want{carry, 1, r ? 0 : zin, 1, carry};
                        if ((rr_dl(0) != (0xABCDEF00u | r) || !(xl_now() == want)) && failures++ < 5)
                            ADD_FAILURE() << std::hex << fm.routine << " a=" << bcd(a) << " b=" << bcd(b) << " x=" << x
                                          << ": " << rr_dl(0) << " " << xl_str(xl_now()) << " want " << r << " " << xl_str(want);
                    }
                }
    EXPECT_EQ(failures, 0);
}

// The packed word has T at bit 15, S at bit 13, IPL at bits 10 to 8 and X N Z V C at bits 4 to 0;
// the other bits read as zero, so 0xFFFF comes back as 0xA71F. S, IPL=5, N and C give
// 0x2000+0x500+8+1=0x2509, written to the low word alone.
const xl_case k_sys[] = {
    {"move to sr 0xFFFF", sym_move_to_sr, "D0=0xFFFF", "T=1 S=1 IPL=7 X=1 N=1 Z=1 V=1 C=1 SR=0xA71F"},
    {"andi #$00FF,sr after #$2700", sym_sr_2700_andi, "X=1 C=1", "S=0 IPL=0 T=0 X=0 C=0 SR=0x0"},
    {"ori #4,ccr keeps the others", sym_ori_ccr_4, "X=1 N=1 V=1 C=1 S=1 IPL=3", "Z=1 SR=0x231F"},
    {"move from sr packs", sym_move_from_sr, "D0=0xFFFFFFFF S=1 IPL=5 N=1 C=1", "D0=0xFFFF2509"},
    {"movec to vbr", sym_movec_vbr, "D0=0xC00", "VBR=0xC00"},
    {"usp round trip", sym_usp_trip, "A0=0x1234", "A1=0x1234 USP=0x1234"},
    {"nop changes nothing", sym_nop_op, "X=1 Z=1", ""},
};
class Sys : public ::testing::TestWithParam<xl_case> {};
TEST_P(Sys, Case) { EXPECT_EQ(xl_run_case(GetParam()), "") << GetParam().name; }
INSTANTIATE_TEST_SUITE_P(Table, Sys, ::testing::ValuesIn(k_sys));

// Each row expects a different number in D0, left there by code after the trapping instruction, so
// finding it shows that the trap reported and then returned.
TEST(Sys, TrapsReportAndContinue)
{
    struct Row { uint32_t routine; uint32_t site; const char* text; uint32_t d0; };
    const Row rows[] = {{sym_trap_3, sym_trap_3, "unimplemented userop __m68k_trap", 1},
                        {sym_illegal_op, sym_illegal_op, "invalid instruction (data disassembled as code)", 2},
                        {sym_fline_op, sym_fline_op, "invalid instruction (data disassembled as code)", 3}};
    for (const Row& r : rows) {
        xl_reset();
        xl_stderr_capture cap;
        xl_call(r.routine);
        char want[160];
        std::snprintf(want, sizeof want, "[TRAP] f0 at 0x%06X -> 0x00000000: %s\n", r.site, r.text);
        EXPECT_EQ(cap.text(), want);
        EXPECT_EQ(rr_dl(0), r.d0) << "execution goes on after the trap";
    }
}

// xl_call returns a cost that includes the final rts. Movem isn't charged per register: the
// routine that pushes 13 costs 3 in all.
TEST(Sys, NopAndOneInstructionCostOneUnit)
{
    xl_reset();
    EXPECT_EQ(xl_call(sym_nop_op), 2);  // nop, rts
    EXPECT_EQ(xl_call(sym_moveq_m1), 2);
    EXPECT_EQ(xl_call(sym_movem_push13), 3);
}

TEST(Sys, VectorBaseMovesTheInterruptVector)
{
    xl_reset();
    rr_set_dl(0, 0xC00);
    xl_call(sym_movec_vbr);
    // The level 1 autovector sits at offset 0x64 of the table, so a base of 0xC00 puts it at
    // 0xC64. It is written before logging starts, so that the first logged access is the vector
    // fetch.
    m_wr(0xC64, 4, sym_fl_irq_count);
    R.ipl = 0;
    g_logging = true;
    rr_irq_enter(1);
    g_logging = false;
    ASSERT_FALSE(g_log.empty());
    EXPECT_EQ(g_log[0], (xl_access{'R', 0xC64, 4, sym_fl_irq_count}));
    EXPECT_EQ(m_rd(0xE00020, 4), 1u);
}

TEST(Sys, RtdPopsAndReleases)
{
    xl_reset();
    // rtd #8 returns and then drops 8 bytes of arguments
    uint32_t sp0 = rr_al(7);
    xl_call(sym_rtd_8);
    EXPECT_EQ(rr_al(7), sp0 + 8);
}

}  // namespace
