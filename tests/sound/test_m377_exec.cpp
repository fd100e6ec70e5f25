// The instruction executor: byte and cycle consumption of every opcode in
// every width state against the encoding table, then each instruction family.
#include <gtest/gtest.h>

#include "sound/m377_optable.h"
#include "tests/sound/test_m377_fixture.h"

namespace {

// Cycles the table predicts for one execution that consumed len bytes.
int predicted_cycles(uint8_t op, const uint8_t* operands, int w, int len, bool taken) {
    // w holds the width state: bit 1 is M and bit 0 is X, so w = 0 means both are 16 bits wide. m
    // and x are the matching operand sizes in bytes, 1 or 2.
    const m377_op& o = m377_opcode(op);
    int m = m377_msize(w), x = m377_xsize(w);
    // The fixed part is one cycle plus one per instruction byte. To that come the cycles for
    // reading the mode's pointer, the data accesses counted in M-sized and X-sized operands, the
    // table's constant extra, and two more for a branch that is taken.
    int cyc = 1 + len + m377_mode_ptr(o.mode) + o.dm * m + o.dx * x + o.dc + (taken ? 2 : 0);
    // Behind the extension opcode the first operand byte is the sub-opcode, and its own table
    // entry supplies the pointer and data cost. An unknown sub-opcode adds nothing.
    if (o.mode == m377_mode::ext) {
        const m377_ext_op* e = m377_ext_find(operands[0]);
        if (e) cyc += m377_mode_ptr(e->mode) + e->dm * m;
    }
    // For the push and pull instructions the operand is a register mask, and each byte moved costs
    // one cycle. With 16-bit registers, mask 0xBF moves A, B, X, Y and dpr as words, dt as one
    // byte and ps as two: 13 bytes.
    if (o.variable) {
        uint8_t mask = operands[0];
        int bytes = ((mask & 1) ? m : 0) + ((mask & 2) ? m : 0) + ((mask & 4) ? x : 0) + ((mask & 8) ? x : 0) +
                    ((mask & 0x10) ? 2 : 0) + ((mask & 0x20) ? 1 : 0) + ((mask & 0x80) ? 2 : 0);
        // Bit 0x40 stands for pg, which only the push moves; the pull ignores the bit and must not
        // be charged for it.
        if (op == 0xEB) bytes += (mask & 0x40) ? 1 : 0;
        cyc += bytes;
    }
    return cyc;
}

TEST(M377Exec, EveryOpcodeConsumesItsTableLengthAndCycles) {
    // The first byte doubles as displacement, direct-page offset, register mask and sub-opcode.
    // Both values, 0x10 and 0x7F, leave mask bit 0x80 clear, so a pull never loads ps and the
    // widths cannot change in the middle of an instruction. No byte is zero, which the check for
    // taken branches below relies on.
    const uint8_t operand_sets[2][6] = {{0x10, 0x20, 0x30, 0x40, 0x50, 0x60}, {0x7F, 0x01, 0x02, 0x03, 0x04, 0x05}};
    m377_bus bus;  // one bus: memory contents do not change lengths or cycles
    m37710_cpu* c = &bus.cpu;
    for (int w = 0; w < 4; ++w) {
        for (int op = 0; op < 256; ++op) {
            if (op == 0x42) continue;  // the prefix itself; every opcode also runs behind it
            for (int prefix = 0; prefix < 2; ++prefix) {
                for (const auto& ops : operand_sets) {
                    if (op == 0x89 && !m377_ext_find(ops[0])) continue;  // covered below
                    bus.writes.clear();
                    m37710_reset(c);
                    // Bit 1 of w sets M and bit 0 sets X, the same layout that m377_msize,
                    // m377_xsize and m377_length are given. This has to follow the reset, which
                    // writes ps itself.
                    c->ps = static_cast<uint16_t>((w & 2 ? M377_M : 0) | (w & 1 ? M377_X : 0) | M377_I);
                    c->s = 0x1F0;
                    c->x = 0x0102;
                    c->y = 0x0304;
                    c->a = 0x0005;
                    c->dpr = 0x0200;
                    // The opcode always sits at 0x8000, behind the prefix at 0x7FFF.
                    c->pc = static_cast<uint16_t>(0x8000 - prefix);
                    uint8_t code[9] = {0x42, static_cast<uint8_t>(op)};
                    for (int i = 0; i < 6; ++i) code[2 + i] = ops[i];
                    uint64_t t0 = c->cycles;
                    // The array always starts with the prefix byte. With prefix = 1 execution
                    // begins on it, with prefix = 0 one byte later, on the opcode. Taking the
                    // prefix off the result leaves a length that can be compared with the table's.
                    int len = m377_exec_bytes(c, code + 1 - prefix) - prefix;
                    // The prefix itself costs one cycle, which is removed here so that both runs
                    // are held to the same prediction.
                    uint64_t cyc = c->cycles - t0 - static_cast<uint64_t>(prefix);
                    const m377_op& o = m377_opcode(static_cast<uint8_t>(op));
                    int want_len = m377_length(static_cast<uint8_t>(op), ops[0], w);
                    EXPECT_EQ(len, want_len) << std::hex << "op " << op << " w " << w << " prefix " << prefix << " " << o.name;
                    bool rel = o.mode == m377_mode::rel || o.mode == m377_mode::bb_dp || o.mode == m377_mode::bb_abs;
                    // A branch counts as taken when pc is not at the fall-through address. That
                    // works only because the displacements are not zero; a taken branch with
                    // displacement 0 would look the same as one not taken.
                    bool taken = rel && c->pc != static_cast<uint16_t>(0x8000 + len);
                    int want = predicted_cycles(static_cast<uint8_t>(op), ops, w, len, taken);
                    EXPECT_EQ(cyc, static_cast<uint64_t>(want))
                        << std::hex << "op " << op << " w " << w << " prefix " << prefix << " " << o.name;
                }
            }
        }
    }
}

TEST(M377Exec, EveryExtensionSubOpcode) {
    int accepted = 0;
    m377_bus bus;
    m37710_cpu* c = &bus.cpu;
    for (int sub = 0; sub < 256; ++sub) {
        for (int w = 0; w < 4; ++w) {
            bus.writes.clear();
            // A rejected sub-opcode leaves the CPU stopped, and the same CPU is used for the next
            // one, so each round needs its own reset before stopped can be checked.
            m37710_reset(c);
            c->ps = static_cast<uint16_t>((w & 2 ? M377_M : 0) | (w & 1 ? M377_X : 0));
            c->pc = 0x9000;
            c->pg = 3;
            uint8_t code[8] = {0x89, static_cast<uint8_t>(sub), 0x07, 0x02, 0x00};
            uint64_t t0 = c->cycles;
            int len = m377_exec_bytes(c, code);
            uint64_t cyc = c->cycles - t0;
            const m377_ext_op* e = m377_ext_find(static_cast<uint8_t>(sub));
            EXPECT_EQ(len, m377_length(0x89, static_cast<uint8_t>(sub), w)) << std::hex << sub;
            EXPECT_EQ(cyc, static_cast<uint64_t>(predicted_cycles(0x89, code + 1, w, len, false))) << std::hex << sub;
            if (e) {
                EXPECT_EQ(c->stopped, 0) << std::hex << sub;
                // Each sub-opcode runs in four width states; counting only w = 0 makes accepted
                // the number of distinct sub-opcodes.
                accepted += w == 0;
            } else {
                EXPECT_EQ(c->stopped, 1) << std::hex << sub;
                // A failure is reported as 0x200 plus the sub-opcode, with the full address of the
                // 0x89 byte: pg 3 and pc 0x9000 give 0x039000. pc itself is left behind the two
                // opcode bytes.
                EXPECT_EQ(c->fail_op, 0x200 | sub);
                EXPECT_EQ(c->fail_addr, 0x039000u);
                EXPECT_EQ(c->pc, 0x9002);
            }
        }
    }
    EXPECT_EQ(accepted, 23);
}

// Instruction families.

struct Exec : ::testing::Test {
    // Each test gets its own bus and a reset CPU at 0x8000. pc is set after the reset, which would
    // otherwise overwrite it from the vector. Registers, memory and pc carry over from one run
    // call to the next within a test, so the order of the calls matters.
    m377_bus bus;
    m37710_cpu* c = &bus.cpu;
    void SetUp() override {
        m37710_reset(c);
        c->pc = 0x8000;
    }
    // True selects the 8-bit width. Only the M and X bits of ps change; the registers are not
    // touched, so a high byte left in X or Y stays there until an instruction alters it.
    void widths(bool m, bool x) {
        c->ps = static_cast<uint16_t>((c->ps & ~(M377_M | M377_X)) | (m ? M377_M : 0) | (x ? M377_X : 0));
    }
    // Runs one instruction, with its prefix if given, from the listed bytes and not from bus
    // memory. The list is padded with zeros to 8 bytes so that an operand fetch wider than the
    // list stays inside the buffer.
    void run(std::initializer_list<uint8_t> bytes) {
        std::vector<uint8_t> v(bytes);
        v.resize(8, 0);
        m377_exec_bytes(c, v.data());
    }
    bool flag(uint16_t f) const { return (c->ps & f) != 0; }
};

TEST_F(Exec, LdaWithAndWithoutPrefix) {
    widths(true, false);
    c->a = 0x1200;
    c->b = 0x5600;
    // With M set only the low byte is replaced, so 0x1200 becomes 0x1234. The prefix in the next
    // call sends the same opcode to B and leaves A alone.
    run({0xA9, 0x34});
    EXPECT_EQ(c->a, 0x1234);
    EXPECT_EQ(c->b, 0x5600);
    run({0x42, 0xA9, 0x78});
    EXPECT_EQ(c->a, 0x1234);
    EXPECT_EQ(c->b, 0x5678);
    widths(false, false);
    run({0x42, 0xA9, 0x00, 0x80});
    EXPECT_EQ(c->b, 0x8000);
    EXPECT_TRUE(flag(M377_N));
    EXPECT_FALSE(flag(M377_Z));
}

TEST(M377Exec, AccumulatorGroupAddressesEveryMode) {
    // dpr 0x0100, dt 2, X 4, Y 0x10, S 0x01E0; each row places its pointer and
    // a marker at the address the mode must reach, everything else reads 0.
    struct ptr {
        uint32_t addr;
        std::vector<uint8_t> bytes;
    };
    struct row {
        uint8_t offset;
        std::vector<uint8_t> operand;
        std::vector<ptr> ptrs;
        uint32_t ea;
    };
    // In (dp,X) the pointer is at 0x0100 + 0x20 + 4 = 0x0124; it reads 0x4100, and dt supplies
    // bank 2: 0x024100. In (sr,S),Y the pointer is at 0x01E0 + 0x20 = 0x0200; 0x4000 + 0x10 in
    // bank 2 gives 0x024010. The bracketed and long modes carry their own bank byte and ignore dt.
    // The direct-page and stack modes without a pointer stay in bank 0.
    const row rows[] = {
        {0x01, {0x20}, {{0x000124, {0x00, 0x41}}}, 0x024100},                        // (dp,X)
        {0x03, {0x20}, {}, 0x000200},                                                 // sr,S
        {0x05, {0x20}, {}, 0x000120},                                                 // dp
        {0x07, {0x20}, {{0x000120, {0x00, 0x40, 0x06}}}, 0x064000},                   // [dp]
        {0x0D, {0x00, 0x30}, {}, 0x023000},                                           // abs
        {0x0F, {0x00, 0x30, 0x05}, {}, 0x053000},                                     // long
        {0x11, {0x20}, {{0x000120, {0x00, 0x40}}}, 0x024010},                         // (dp),Y
        {0x12, {0x20}, {{0x000120, {0x00, 0x40}}}, 0x024000},                         // (dp)
        {0x13, {0x20}, {{0x000200, {0x00, 0x40}}}, 0x024010},                         // (sr,S),Y
        {0x15, {0x20}, {}, 0x000124},                                                 // dp,X
        {0x17, {0x20}, {{0x000120, {0x00, 0x40, 0x06}}}, 0x064010},                   // [dp],Y
        {0x19, {0x00, 0x30}, {}, 0x023010},                                           // abs,Y
        {0x1D, {0x00, 0x30}, {}, 0x023004},                                           // abs,X
        {0x1F, {0x00, 0x30, 0x05}, {}, 0x053004},                                     // long,X
    };
    for (const row& r : rows) {
        // The two opcode groups share their low five bits: offset 0x0D is LDA abs at 0xAD and STA
        // abs at 0x8D.
        for (uint8_t base : {0xA0, 0x80}) {  // LDA reads the marker, STA writes there
            m377_bus bus;
            // A new bus for each row and direction, so that pointers and markers of an earlier row
            // cannot satisfy a later one.
            m37710_cpu* c = &bus.cpu;
            m37710_reset(c);
            // M is set, so one byte is moved and a store leaves exactly one entry in the write
            // log. X stays clear, which keeps the index registers 16 bits wide.
            c->ps = M377_M | M377_I;
            c->dpr = 0x0100;
            c->dt = 2;
            c->x = 4;
            c->y = 0x10;
            c->s = 0x01E0;
            c->a = 0x00A5;
            for (const ptr& p : r.ptrs) {
                uint32_t a = p.addr;
                for (uint8_t b : p.bytes) bus.mem[a++] = b;
            }
            bus.mem[r.ea] = 0x5A;
            std::vector<uint8_t> code = {static_cast<uint8_t>(base + r.offset)};
            code.insert(code.end(), r.operand.begin(), r.operand.end());
            code.resize(8, 0);
            m377_exec_bytes(c, code.data());
            if (base == 0xA0) {
                EXPECT_EQ(c->a, 0x005A) << std::hex << "LDA offset " << int(r.offset);
            } else {
                // ASSERT and not EXPECT, because the next lines index writes[0] and would read
                // past an empty log.
                ASSERT_EQ(bus.writes.size(), 1u) << std::hex << "STA offset " << int(r.offset);
                EXPECT_EQ(bus.writes[0].addr, r.ea) << std::hex << "STA offset " << int(r.offset);
                EXPECT_EQ(bus.writes[0].value, 0xA5);
            }
        }
    }
}

TEST(M377Exec, IndexAndMemoryFormsAddressTheirOperand) {
    // Opcode, operand, address it must reach (dpr 0x0100, dt 2, X 4, Y 0x10).
    struct row {
        uint8_t op;
        std::vector<uint8_t> operand;
        uint32_t ea;
        char reg;  // which register loads the marker: 'x', 'y', or 'm' for memory change
    };
    // The register being loaded cannot index its own load, so 0xB6 and 0xBE, which load X, add Y:
    // 0x0120 + 0x10 = 0x0130. 0xB4 and 0xBC load Y and add X: 0x0120 + 4 = 0x0124.
    const row rows[] = {
        {0xA6, {0x20}, 0x000120, 'x'}, {0xB6, {0x20}, 0x000130, 'x'},       {0xAE, {0x00, 0x30}, 0x023000, 'x'},
        {0xBE, {0x00, 0x30}, 0x023010, 'x'}, {0xA4, {0x20}, 0x000120, 'y'}, {0xB4, {0x20}, 0x000124, 'y'},
        {0xAC, {0x00, 0x30}, 0x023000, 'y'}, {0xBC, {0x00, 0x30}, 0x023004, 'y'},
        {0x06, {0x20}, 0x000120, 'm'}, {0x16, {0x20}, 0x000124, 'm'},       {0x0E, {0x00, 0x30}, 0x023000, 'm'},
        {0x1E, {0x00, 0x30}, 0x023004, 'm'}, {0xE6, {0x20}, 0x000120, 'm'}, {0xFE, {0x00, 0x30}, 0x023004, 'm'},
        {0xC6, {0x20}, 0x000120, 'm'}, {0xDE, {0x00, 0x30}, 0x023004, 'm'},
    };
    for (const row& r : rows) {
        m377_bus bus;
        m37710_cpu* c = &bus.cpu;
        m37710_reset(c);
        // Both widths are 8 bits here, so a memory change writes back one byte and a register load
        // yields exactly 0x5A.
        c->ps = M377_M | M377_X | M377_I;
        c->dpr = 0x0100;
        c->dt = 2;
        c->x = 4;
        c->y = 0x10;
        bus.mem[r.ea] = 0x5A;
        std::vector<uint8_t> code = {r.op};
        code.insert(code.end(), r.operand.begin(), r.operand.end());
        code.resize(8, 0);
        m377_exec_bytes(c, code.data());
        if (r.reg != 'm') {
            EXPECT_EQ(r.reg == 'x' ? c->x : c->y, 0x5A) << std::hex << int(r.op);
        } else {
            ASSERT_EQ(bus.writes.size(), 1u) << std::hex << int(r.op);
            EXPECT_EQ(bus.writes[0].addr, r.ea) << std::hex << int(r.op);
            // Only the address is under test. Shifting left, incrementing and decrementing turn
            // 0x5A into 0xB4, 0x5B and 0x59, so the value written always differs from the marker.
            EXPECT_NE(bus.writes[0].value, 0x5A) << std::hex << int(r.op);
        }
    }
}

// Instruction families at both register widths: one row each, dpr 0x0100,
// dt 0, S 0x01FF, flags checked under a mask.
struct family_row {
    const char* name;
    bool m, x;
    uint16_t a, b, xr, yr;
    std::vector<uint8_t> code;
    std::vector<std::pair<uint32_t, uint8_t>> mem_in;
    uint16_t a_out, b_out, x_out, y_out, s_out;
    // ps is masked with flag_mask and the result must equal flags. A mask of 0 means that the row
    // says nothing about the flags.
    uint16_t flag_mask, flags;
    std::vector<std::pair<uint32_t, uint8_t>> mem_out;
};

TEST(M377Exec, FamiliesAtBothWidths) {
    constexpr uint16_t NZ = M377_N | M377_Z, NZC = M377_N | M377_Z | M377_C;
    // Transfers are sized by their destination: TAY with X clear copies all of 0x1234 although M
    // is set, while TXA with M set replaces only A's low byte. MPY leaves the low half of the
    // product in A and the high half in B: 0x1234 * 0x0100 = 0x123400 gives 0x3400 and 0x0012. In
    // CMP.b, 0x10 - 0x11 borrows, so C is clear and N is set. The 8-bit memory rows also list the
    // neighbouring byte, which must keep its value.
    const family_row rows[] = {
        {"LDA dp M16", false, false, 0, 0, 0, 0, {0xA5, 0x10}, {{0x110, 0x34}, {0x111, 0x92}}, 0x9234, 0, 0, 0, 0x1FF, NZ, M377_N, {}},
        {"LDA dp M8", true, false, 0xAB00, 0, 0, 0, {0xA5, 0x10}, {{0x110, 0x34}}, 0xAB34, 0, 0, 0, 0x1FF, NZ, 0, {}},
        {"STA abs M16", false, false, 0xBEEF, 0, 0, 0, {0x8D, 0x00, 0x30}, {}, 0xBEEF, 0, 0, 0, 0x1FF, 0, 0, {{0x3000, 0xEF}, {0x3001, 0xBE}}},
        {"STA.b abs M8", true, false, 0, 0x12CD, 0, 0, {0x42, 0x8D, 0x00, 0x30}, {}, 0, 0x12CD, 0, 0, 0x1FF, 0, 0, {{0x3000, 0xCD}, {0x3001, 0x00}}},
        {"ASL A M16", false, false, 0x4001, 0, 0, 0, {0x0A}, {}, 0x8002, 0, 0, 0, 0x1FF, NZC, M377_N, {}},
        {"ROR dp M8", true, false, 0, 0, 0, 0, {0x66, 0x10}, {{0x110, 0x01}, {0x111, 0x77}}, 0, 0, 0, 0, 0x1FF, NZC, M377_Z | M377_C, {{0x110, 0x00}, {0x111, 0x77}}},
        {"INC abs M16", false, false, 0, 0, 0, 0, {0xEE, 0x00, 0x30}, {{0x3000, 0xFF}, {0x3001, 0xFF}}, 0, 0, 0, 0, 0x1FF, NZ, M377_Z, {{0x3000, 0}, {0x3001, 0}}},
        {"DEC dp M8", true, false, 0, 0, 0, 0, {0xC6, 0x10}, {{0x110, 0x00}, {0x111, 0x55}}, 0, 0, 0, 0, 0x1FF, NZ, M377_N, {{0x110, 0xFF}, {0x111, 0x55}}},
        {"LDX abs X16", true, false, 0, 0, 0, 0, {0xAE, 0x00, 0x30}, {{0x3000, 0x34}, {0x3001, 0x12}}, 0, 0, 0x1234, 0, 0x1FF, NZ, 0, {}},
        {"LDX abs X8", true, true, 0, 0, 0xFFFF, 0, {0xAE, 0x00, 0x30}, {{0x3000, 0x84}, {0x3001, 0x12}}, 0, 0, 0x0084, 0, 0x1FF, NZ, M377_N, {}},
        {"STY dp X8", true, true, 0, 0, 0, 0x12AB, {0x84, 0x10}, {}, 0, 0, 0, 0x12AB, 0x1FF, 0, 0, {{0x110, 0xAB}, {0x111, 0x00}}},
        {"CPY # X16", true, false, 0, 0, 0, 0x1000, {0xC0, 0x00, 0x10}, {}, 0, 0, 0, 0x1000, 0x1FF, NZC, M377_Z | M377_C, {}},
        {"TAY X16 M8", true, false, 0x1234, 0, 0, 0, {0xA8}, {}, 0x1234, 0, 0, 0x1234, 0x1FF, NZ, 0, {}},
        {"TAY.b X8", false, true, 0, 0x12F0, 0, 0, {0x42, 0xA8}, {}, 0, 0x12F0, 0, 0x00F0, 0x1FF, NZ, M377_N, {}},
        {"TXA M8", true, false, 0xAB00, 0, 0x1234, 0, {0x8A}, {}, 0xAB34, 0, 0x1234, 0, 0x1FF, NZ, 0, {}},
        {"TSX X8", true, true, 0, 0, 0x1200, 0, {0xBA}, {}, 0, 0, 0x00FF, 0, 0x1FF, NZ, M377_N, {}},
        {"TXS X8 keeps all 16 bits", true, true, 0, 0, 0x12FF, 0, {0x9A}, {}, 0, 0, 0x12FF, 0, 0x12FF, 0, 0, {}},
        {"PHA M16", false, false, 0xBEEF, 0, 0, 0, {0x48}, {}, 0xBEEF, 0, 0, 0, 0x1FD, 0, 0, {{0x1FF, 0xBE}, {0x1FE, 0xEF}}},
        {"PHX X8", true, true, 0, 0, 0x1234, 0, {0xDA}, {}, 0, 0, 0x1234, 0, 0x1FE, 0, 0, {{0x1FF, 0x34}}},
        {"PLY X16", true, false, 0, 0, 0, 0, {0x7A}, {{0x200, 0x00}, {0x201, 0x80}}, 0, 0, 0, 0x8000, 0x201, NZ, M377_N, {}},
        {"PLA.b M16", false, false, 0, 0, 0, 0, {0x42, 0x68}, {{0x200, 0x00}, {0x201, 0x00}}, 0, 0, 0, 0, 0x201, NZ, M377_Z, {}},
        {"SEB abs M16", false, false, 0, 0, 0, 0, {0x0C, 0x00, 0x30, 0x00, 0x80}, {{0x3000, 0x01}}, 0, 0, 0, 0, 0x1FF, M377_Z, M377_Z, {{0x3000, 0x01}, {0x3001, 0x80}}},
        {"CLB dp M16", false, false, 0, 0, 0, 0, {0x14, 0x10, 0xFF, 0x0F}, {{0x110, 0x34}, {0x111, 0x12}}, 0, 0, 0, 0, 0x1FF, M377_Z, 0, {{0x110, 0x00}, {0x111, 0x10}}},
        {"LDM dp,X M8", true, false, 0, 0, 2, 0, {0x74, 0x10, 0x99}, {}, 0, 0, 2, 0, 0x1FF, 0, 0, {{0x112, 0x99}, {0x113, 0x00}}},
        {"LDM abs,X M16", false, false, 0, 0, 2, 0, {0x9E, 0x00, 0x30, 0x34, 0x12}, {}, 0, 0, 2, 0, 0x1FF, 0, 0, {{0x3002, 0x34}, {0x3003, 0x12}}},
        {"EOR # M16", false, false, 0xFF00, 0, 0, 0, {0x49, 0xFF, 0xFF}, {}, 0x00FF, 0, 0, 0, 0x1FF, NZ, 0, {}},
        {"CMP abs M16", false, false, 0x8000, 0, 0, 0, {0xCD, 0x00, 0x30}, {{0x3000, 0xFF}, {0x3001, 0x7F}}, 0x8000, 0, 0, 0, 0x1FF, NZC, M377_C, {}},
        {"CMP.b # M8", true, false, 0, 0x0010, 0, 0, {0x42, 0xC9, 0x11}, {}, 0, 0x0010, 0, 0, 0x1FF, NZC, M377_N, {}},
        {"MPY abs M16", false, false, 0x1234, 0, 0, 0, {0x89, 0x0D, 0x00, 0x30}, {{0x3000, 0x00}, {0x3001, 0x01}}, 0x3400, 0x0012, 0, 0, 0x1FF, NZC, 0, {}},
        {"MPY M16 top bit", false, false, 0xFFFF, 0, 0, 0, {0x89, 0x09, 0xFF, 0xFF}, {}, 0x0001, 0xFFFE, 0, 0, 0x1FF, NZC, M377_N, {}},
        {"XAB M16", false, false, 0x0001, 0x8000, 0, 0, {0x89, 0x28}, {}, 0x8000, 0x0001, 0, 0, 0x1FF, NZ, M377_N, {}},
        {"PEI", true, false, 0, 0, 0, 0, {0xD4, 0x10}, {{0x110, 0xCD}, {0x111, 0xAB}}, 0, 0, 0, 0, 0x1FD, 0, 0, {{0x1FF, 0xAB}, {0x1FE, 0xCD}}},
        {"PLD", true, false, 0, 0, 0, 0, {0x2B}, {{0x200, 0x00}, {0x201, 0x00}}, 0, 0, 0, 0, 0x201, NZ, M377_Z, {}},
        {"PLT", true, false, 0, 0, 0, 0, {0xAB}, {{0x200, 0x80}}, 0, 0, 0, 0, 0x200, NZ, M377_N, {}},
        {"RLA M16 by 0", false, false, 0x8001, 0, 0, 0, {0x89, 0x49, 0x00, 0x00}, {}, 0x8001, 0, 0, 0, 0x1FF, 0, 0, {}},
        {"LDY # X8", true, true, 0, 0, 0, 0, {0xA0, 0xFF}, {}, 0, 0, 0, 0x00FF, 0x1FF, NZ, M377_N, {}},
    };
    for (const family_row& r : rows) {
        m377_bus bus;
        m37710_cpu* c = &bus.cpu;
        m37710_reset(c);
        c->ps = static_cast<uint16_t>((r.m ? M377_M : 0) | (r.x ? M377_X : 0) | M377_I);
        c->dpr = 0x0100;
        c->a = r.a;
        c->b = r.b;
        c->x = r.xr;
        c->y = r.yr;
        for (auto [addr, v] : r.mem_in) bus.mem[addr] = v;
        std::vector<uint8_t> code = r.code;
        code.resize(8, 0);
        // Saved after the reset, since pc is wherever the empty vector put it and only its
        // movement is checked.
        uint16_t pc0 = c->pc;
        m377_exec_bytes(c, code.data());
        // r.code holds the row's own bytes, prefix included, without the padding added to the
        // copy. An immediate operand read at the wrong width would move pc by the wrong amount.
        EXPECT_EQ(c->pc, static_cast<uint16_t>(pc0 + r.code.size())) << r.name;
        EXPECT_EQ(c->a, r.a_out) << r.name;
        EXPECT_EQ(c->b, r.b_out) << r.name;
        EXPECT_EQ(c->x, r.x_out) << r.name;
        EXPECT_EQ(c->y, r.y_out) << r.name;
        EXPECT_EQ(c->s, r.s_out) << r.name;
        EXPECT_EQ(c->ps & r.flag_mask, r.flags) << r.name;
        for (auto [addr, v] : r.mem_out) EXPECT_EQ(bus.mem[addr], v) << r.name << std::hex << " at " << addr;
    }
}

TEST_F(Exec, AccumulatorIncrementIs3AAndDecrementIs1A) {
    struct row {
        bool m;
        uint8_t op;
        uint16_t a, want;
        bool z, n;
    };
    // The two opcodes have the opposite meaning on the 65816, where 0x1A increments and 0x3A
    // decrements. With M set the carry stops at the low byte: 0x12FF + 1 = 0x1200, and Z and N
    // look at that byte alone.
    for (row r : {row{true, 0x3A, 0x12FF, 0x1200, true, false}, row{true, 0x1A, 0x1200, 0x12FF, false, true},
                  row{false, 0x3A, 0xFFFF, 0x0000, true, false}, row{false, 0x1A, 0x0000, 0xFFFF, false, true},
                  row{false, 0x3A, 0x7FFF, 0x8000, false, true}}) {
        widths(r.m, false);
        c->a = r.a;
        // Set beforehand, so that the last check proves the instruction leaves C alone and does
        // not merely find it clear.
        c->ps |= M377_C;
        run({r.op});
        EXPECT_EQ(c->a, r.want) << std::hex << int(r.op) << " " << r.a;
        EXPECT_EQ(flag(M377_Z), r.z);
        EXPECT_EQ(flag(M377_N), r.n);
        EXPECT_TRUE(flag(M377_C));
    }
}

TEST_F(Exec, AdcAndSbcBinaryAndDecimal) {
    struct row {
        bool m, d, cin;
        uint8_t op;
        uint16_t a, v, want;
        bool c, z, v_, n;
    };
    // In decimal mode 0x99 + 0x01 wraps to 0x00 with C set, and 0x1999 plus the carry is 0x2000.
    // For subtraction a clear C on entry means a borrow, so 0x0000 - 0x0000 gives 0xFFFF and C
    // stays clear. 0x7F + 1 and 0x80 - 1 leave the signed range and set V.
    const row rows[] = {
        {true, true, false, 0x69, 0x0099, 0x01, 0x0000, true, true, false, false},
        {true, false, false, 0x69, 0x0099, 0x01, 0x009A, false, false, false, true},
        {true, false, false, 0x69, 0x007F, 0x01, 0x0080, false, false, true, true},
        {true, false, true, 0x69, 0x00FF, 0x00, 0x0000, true, true, false, false},
        {false, false, false, 0x69, 0xFFFF, 0x0001, 0x0000, true, true, false, false},
        {false, true, true, 0x69, 0x1999, 0x0000, 0x2000, false, false, false, false},
        {false, true, false, 0x69, 0x9999, 0x0001, 0x0000, true, true, false, false},
        {true, false, true, 0xE9, 0x0005, 0x03, 0x0002, true, false, false, false},
        {true, false, true, 0xE9, 0x0003, 0x05, 0x00FE, false, false, false, true},
        {true, false, true, 0xE9, 0x0080, 0x01, 0x007F, true, false, true, false},
        {false, false, false, 0xE9, 0x0000, 0x0000, 0xFFFF, false, false, false, true},
        // Subtraction ignores D.
        {true, true, true, 0xE9, 0x0010, 0x01, 0x000F, true, false, false, false},
    };
    for (const row& r : rows) {
        widths(r.m, false);
        c->ps = static_cast<uint16_t>((c->ps & ~(M377_C | M377_D)) | (r.cin ? M377_C : 0) | (r.d ? M377_D : 0));
        // With M set a marker of 0xAB goes into the high byte, and the expected value below
        // carries it too, so an 8-bit operation that spilled over would fail.
        c->a = static_cast<uint16_t>(r.m ? (0xAB00 | r.a) : r.a);
        // The immediate operand is as wide as the accumulator, so the number of bytes passed has
        // to follow M.
        if (r.m)
            run({r.op, static_cast<uint8_t>(r.v)});
        else
            run({r.op, static_cast<uint8_t>(r.v), static_cast<uint8_t>(r.v >> 8)});
        uint16_t want = static_cast<uint16_t>(r.m ? (0xAB00 | r.want) : r.want);
        EXPECT_EQ(c->a, want) << std::hex << int(r.op) << " " << r.a << "+" << r.v;
        EXPECT_EQ(flag(M377_C), r.c) << std::hex << r.a << " " << r.v;
        EXPECT_EQ(flag(M377_Z), r.z) << std::hex << r.a << " " << r.v;
        EXPECT_EQ(flag(M377_V), r.v_) << std::hex << r.a << " " << r.v;
        EXPECT_EQ(flag(M377_N), r.n) << std::hex << r.a << " " << r.v;
    }
}

TEST_F(Exec, LogicAndCompare) {
    widths(true, true);
    c->a = 0x3355;
    run({0x09, 0xA0});  // ORA
    EXPECT_EQ(c->a, 0x33F5);
    EXPECT_TRUE(flag(M377_N));
    run({0x29, 0x0F});  // AND
    EXPECT_EQ(c->a, 0x3305);
    run({0x49, 0x05});  // EOR
    EXPECT_EQ(c->a, 0x3300);
    EXPECT_TRUE(flag(M377_Z));
    c->a = 0x0010;
    // 0x10 - 0x20 = 0xF0 with a borrow: C clear and N set. An equal operand in the next compare
    // sets C and Z.
    run({0xC9, 0x20});
    EXPECT_FALSE(flag(M377_C));
    EXPECT_TRUE(flag(M377_N));
    run({0xC9, 0x10});
    EXPECT_TRUE(flag(M377_C));
    EXPECT_TRUE(flag(M377_Z));
    widths(false, false);
    c->x = 0x1234;
    run({0xE0, 0x34, 0x12});
    EXPECT_TRUE(flag(M377_Z));
    widths(false, true);  // 8-bit compare of X's low byte only
    c->x = 0x1234;
    // 0x34 is below 0x35, so C is clear. Comparing all of 0x1234 would set C.
    run({0xE0, 0x35});
    EXPECT_FALSE(flag(M377_C));
    // ORA, AND and CMP (dp) do nothing and take no operand.
    uint16_t pc = c->pc;
    uint16_t ps = c->ps;
    for (uint8_t op : {0x12, 0x32, 0xD2}) run({op, 0x40});
    EXPECT_EQ(c->pc, pc + 3);
    EXPECT_EQ(c->ps, ps);
}

TEST_F(Exec, ShiftsAndRotates) {
    struct row {
        bool m;
        uint8_t op;
        uint16_t a;
        bool cin;
        uint16_t want;
        bool cout;
    };
    // With M set the high byte 0x12 takes no part: 0x81 shifted left gives 0x02 and the top bit
    // goes to C. The rotates bring the old C in at the other end, so 0x0001 rotated right with C
    // set becomes 0x8000 and sets C again.
    for (row r : {row{true, 0x0A, 0x1281, false, 0x1202, true}, row{true, 0x4A, 0x1281, false, 0x1240, true},
                  row{true, 0x2A, 0x1240, true, 0x1281, false}, row{true, 0x6A, 0x1202, true, 0x1281, false},
                  row{false, 0x0A, 0x8001, false, 0x0002, true}, row{false, 0x6A, 0x0001, true, 0x8000, true}}) {
        widths(r.m, false);
        c->a = r.a;
        // V is set on entry because shifts must leave it as it was.
        c->ps = static_cast<uint16_t>((c->ps & ~M377_C) | (r.cin ? M377_C : 0) | M377_V);
        run({r.op});
        EXPECT_EQ(c->a, r.want) << std::hex << int(r.op);
        EXPECT_EQ(flag(M377_C), r.cout) << std::hex << int(r.op);
        EXPECT_TRUE(flag(M377_V));
    }
    // Memory form: read, change, write back, low byte first.
    widths(false, false);
    c->dpr = 0x0100;
    bus.load(0x0110, {0x01, 0x80});
    // 0x8001 shifted left is 0x0002, and the bit that falls out goes to C.
    run({0x06, 0x10});
    EXPECT_EQ(bus.mem[0x0110], 0x02);
    EXPECT_EQ(bus.mem[0x0111], 0x00);
    EXPECT_TRUE(flag(M377_C));
    ASSERT_EQ(bus.writes.size(), 2u);
    EXPECT_EQ(bus.writes[0].addr, 0x0110u);
    run({0xE6, 0x10});  // INC dp
    EXPECT_EQ(bus.mem[0x0110], 0x03);
}

TEST_F(Exec, BitBranchesAndBitSetClear) {
    widths(true, false);
    c->dpr = 0x0100;
    bus.mem[0x0120] = 0x0F;
    struct row {
        uint8_t op, mask;
        bool taken;
    };
    // 0x24 branches when all mask bits are set in memory, 0x34 when all of them are clear. With
    // 0x0F in memory, mask 0x1F fails for 0x24 because bit 4 is missing. An empty mask satisfies
    // both, so both branch.
    for (row r : {row{0x24, 0x00, true}, row{0x34, 0x00, true}, row{0x24, 0x03, true}, row{0x24, 0x30, false},
                  row{0x34, 0x30, true}, row{0x34, 0x01, false}, row{0x24, 0x1F, false}}) {
        c->pc = 0x8000;
        run({r.op, 0x20, r.mask, 0x10});
        // The instruction is four bytes long with an 8-bit mask, and the displacement counts from
        // its end: 0x8004 + 0x10 = 0x8014.
        EXPECT_EQ(c->pc, r.taken ? 0x8014 : 0x8004) << std::hex << int(r.op) << " " << int(r.mask);
    }
    run({0x04, 0x20, 0xF0});  // SEB
    EXPECT_EQ(bus.mem[0x0120], 0xFF);
    // Z does not come from the result, which is 0xFF here. It matches the old value ANDed with the
    // mask: 0x0F & 0xF0 = 0 sets it, and 0xFF & 0x0F = 0x0F in the next step clears it.
    EXPECT_TRUE(flag(M377_Z));
    run({0x14, 0x20, 0x0F});  // CLB
    EXPECT_EQ(bus.mem[0x0120], 0xF0);
    EXPECT_FALSE(flag(M377_Z));
    widths(false, false);
    run({0x9C, 0x00, 0x50, 0xCD, 0xAB});  // LDM abs, 16-bit
    EXPECT_EQ(bus.mem[0x5000], 0xCD);
    EXPECT_EQ(bus.mem[0x5001], 0xAB);
}

TEST_F(Exec, MultiplyAndDivide) {
    widths(true, false);
    c->a = 0x12FF;
    c->b = 0x3400;
    // 0xFF * 0xFF = 0xFE01. With M set the two bytes go to the low halves of A and B, while 0x12
    // and 0x34 above them stay. N is the top bit of the whole product.
    run({0x89, 0x09, 0xFF});
    EXPECT_EQ(c->a, 0x1201);
    EXPECT_EQ(c->b, 0x34FE);
    EXPECT_TRUE(flag(M377_N));
    EXPECT_FALSE(flag(M377_Z));
    EXPECT_FALSE(flag(M377_C));

    struct row {
        uint16_t b, a, divisor;
        bool ok;
        uint16_t q, r;
    };
    widths(false, false);
    // The dividend has B as its high word and A as its low word, so B = 1, A = 0 is 0x10000.
    // Divided by 2 it fits as 0x8000; divided by 1 the quotient needs 17 bits, which is reported
    // in V just like a zero divisor.
    for (row r : {row{1, 0, 2, true, 0x8000, 0}, row{1, 0, 1, false, 0, 0}, row{1, 0, 0, false, 0, 0},
                  row{0, 100, 7, true, 14, 2}, row{0, 0, 9, true, 0, 0}}) {
        c->a = r.a;
        c->b = r.b;
        // Both flags are set on entry so that a division has to clear them: C in every case, V
        // only when the quotient fits.
        c->ps |= M377_C | M377_V;
        run({0x89, 0x29, static_cast<uint8_t>(r.divisor), static_cast<uint8_t>(r.divisor >> 8)});
        EXPECT_FALSE(flag(M377_C));
        EXPECT_EQ(flag(M377_V), !r.ok) << r.divisor;
        if (r.ok) {
            EXPECT_EQ(c->a, r.q);
            EXPECT_EQ(c->b, r.r);
            EXPECT_EQ(flag(M377_N), (r.q & 0x8000) != 0);
            EXPECT_EQ(flag(M377_Z), r.q == 0);
        } else {
            // A failed division leaves the dividend where it was.
            EXPECT_EQ(c->a, r.a);
            EXPECT_EQ(c->b, r.b);
        }
    }
    widths(true, false);
    c->a = 0x772C;
    c->b = 0x6601;
    // Only the low bytes form the 8-bit dividend: 0x012C = 300, and 300 / 10 = 30 = 0x1E with
    // remainder 0. The high bytes 0x77 and 0x66 are untouched.
    run({0x89, 0x29, 0x0A});  // 0x012C / 10
    EXPECT_EQ(c->a, 0x771E);
    EXPECT_EQ(c->b, 0x6600);
    c->b = 0x66FF;
    // A still ends in 0x1E, so the dividend is 0xFF1E and half of it is 0x7F8F.
    run({0x89, 0x29, 0x02});  // quotient above 0xFF
    EXPECT_TRUE(flag(M377_V));
    // Multiply and divide use A and B whatever the prefix says.
    c->a = 0x0003;
    c->b = 0x0000;
    run({0x42, 0x89, 0x09, 0x05});
    EXPECT_EQ(c->a & 0xFF, 15);
}

TEST_F(Exec, ExchangeRotateAndLoadDataBank) {
    widths(true, false);
    c->a = 0x1280;
    c->b = 0x0000;
    // The exchange swaps all 16 bits although M is set.
    run({0x89, 0x28});
    EXPECT_EQ(c->a, 0x0000);
    EXPECT_EQ(c->b, 0x1280);
    EXPECT_TRUE(flag(M377_Z));
    c->a = 0x1281;
    run({0x89, 0x49, 0x09});  // rotate the low byte by 9 mod 8 = 1
    EXPECT_EQ(c->a, 0x1203);
    widths(false, false);
    c->a = 0x8001;
    // 0x8001 rotated left by 4 gives 0x0018: the 1 moves up to 0x0010 and the top bit comes round
    // to 0x0008.
    run({0x89, 0x49, 0x14, 0x00});  // 20 mod 16 = 4
    EXPECT_EQ(c->a, 0x0018);
    run({0x89, 0xC2, 0x7E});
    EXPECT_EQ(c->dt, 0x7E);
}

TEST_F(Exec, BlockMoveRepeatsUntilAWraps) {
    widths(true, false);
    bus.load(0x021000, {1, 2, 3, 4});
    struct row {
        uint16_t a;
        int runs;
    };
    // A holds the number of bytes minus one, so 0 moves one byte and 2 moves three. All 16 bits of
    // A count although M is set.
    for (row r : {row{0, 1}, row{2, 3}}) {
        c->a = r.a;
        c->x = 0x1000;
        c->y = 0x2000;
        c->pc = 0x8000;
        int runs = 0;
        // Each execution moves one byte and leaves pc on the instruction until A wraps to 0xFFFF.
        // The limit of ten keeps a move that never ends from hanging the test.
        do {
            run({0x54, 0x05, 0x02});
            runs++;
        } while (c->pc == 0x8000 && runs < 10);
        EXPECT_EQ(runs, r.runs);
        EXPECT_EQ(c->a, 0xFFFF);
        EXPECT_EQ(c->pc, 0x8003);
        // The first operand byte is the destination bank, 5, and it stays in dt after the move.
        // The second is the source bank, 2.
        EXPECT_EQ(c->dt, 5);
        EXPECT_EQ(c->x, 0x1000 + r.runs);
        for (int i = 0; i < r.runs; ++i) EXPECT_EQ(bus.mem[0x052000 + i], i + 1);
    }
    // MVP downward, 8-bit indexes wrap in their low byte.
    widths(true, true);
    c->a = 1;
    c->x = 0x1000;
    c->y = 0x2000;
    c->pc = 0x8000;
    run({0x44, 0x05, 0x02});
    // 0x1000 - 1 keeps the high byte and wraps the low one to 0xFF. A was 1, so one byte is still
    // to go and pc has not moved on.
    EXPECT_EQ(c->x, 0x10FF);
    EXPECT_EQ(c->pc, 0x8000);
}

TEST_F(Exec, StackInstructions) {
    widths(true, false);
    c->s = 0x01FF;
    c->a = 0x1234;
    run({0x48});  // PHA, one byte
    EXPECT_EQ(c->s, 0x01FE);
    EXPECT_EQ(bus.mem[0x01FF], 0x34);
    c->a = 0xAB00;
    run({0x68});
    EXPECT_EQ(c->a, 0xAB34);
    // PUL with a pulled ps that sets M pulls A as one byte.
    widths(false, false);
    c->s = 0x01F0;
    bus.load(0x01F1, {0x20, 0x00, 0x77});  // ps low, ps high, A byte
    c->a = 0x5500;
    // The mask asks for ps and A. ps is pulled first, and its new M bit already decides the size
    // of A, so three bytes leave the stack in total.
    run({0xFB, 0x81});
    EXPECT_EQ(c->ps, 0x0020);
    EXPECT_EQ(c->a, 0x5577);
    EXPECT_EQ(c->s, 0x01F3);
    // PSH order and PUL back.
    widths(false, false);
    c->s = 0x01FF;
    c->a = 0x1111;
    c->b = 0x2222;
    c->x = 0x3333;
    c->y = 0x4444;
    c->dpr = 0x5555;
    c->dt = 0x66;
    c->pg = 0x00;
    // All eight registers: A, B, X, Y, dpr and ps take two bytes each, dt and pg one each, 14 in
    // all.
    run({0xEB, 0xFF});
    EXPECT_EQ(c->s, 0x01FF - 14);
    EXPECT_EQ(bus.mem[0x01FF], 0x11);  // A high first
    EXPECT_EQ(bus.mem[0x01F3], 0x00);  // pg just before ps
    c->s = 0x01FF;
    // pg is left out this time because the pull has no counterpart for it; with 0xFF the stack
    // pointer would not come back to 0x01FF.
    run({0xEB, 0xBF});
    // Cleared first, so that the values checked below can only have come from the stack.
    c->a = c->b = c->x = c->y = c->dpr = 0;
    c->dt = 0;
    run({0xFB, 0xBF});
    EXPECT_EQ(c->a, 0x1111);
    EXPECT_EQ(c->b, 0x2222);
    EXPECT_EQ(c->x, 0x3333);
    EXPECT_EQ(c->y, 0x4444);
    EXPECT_EQ(c->dpr, 0x5555);
    EXPECT_EQ(c->dt, 0x66);
    EXPECT_EQ(c->s, 0x01FF);
    // PUL's bit 0x40 pulls nothing.
    c->s = 0x01F0;
    c->dt = 0x12;
    run({0xFB, 0x40});
    EXPECT_EQ(c->s, 0x01F0);
    EXPECT_EQ(c->dt, 0x12);
    // PER pushes the address after the operand plus the displacement.
    c->pc = 0x8000;
    run({0x62, 0x10, 0x00});
    EXPECT_EQ(m377::pop16(c), 0x8013);
    // PLX with X set clears the high byte.
    widths(false, true);
    c->x = 0xFF00;
    m377::push8(c, 0x80);
    run({0xFA});
    EXPECT_EQ(c->x, 0x0080);
    EXPECT_TRUE(flag(M377_N));
}

TEST_F(Exec, IndexRegisters) {
    struct row {
        bool x;
        uint8_t op;
        uint16_t before, after;
        bool z;
    };
    // With X set, counting wraps in the low byte and keeps the high one: 0x12FF + 1 = 0x1200, and
    // Z looks at the low byte only. Loads, transfers and pulls into X behave differently and clear
    // the high byte.
    for (row r : {row{true, 0xE8, 0x00FF, 0x0000, true}, row{true, 0xE8, 0x12FF, 0x1200, true},
                  row{true, 0xCA, 0x0000, 0x00FF, false}, row{false, 0xE8, 0xFFFF, 0x0000, true},
                  row{false, 0xCA, 0x0000, 0xFFFF, false}}) {
        widths(false, r.x);
        c->x = r.before;
        run({r.op});
        EXPECT_EQ(c->x, r.after) << std::hex << int(r.op) << " " << r.before;
        EXPECT_EQ(flag(M377_Z), r.z);
    }
    widths(false, true);
    run({0xA2, 0x80});  // LDX # with X set: high byte cleared
    EXPECT_EQ(c->x, 0x0080);
    c->a = 0xBEEF;
    run({0xAA});  // TAX
    EXPECT_EQ(c->x, 0x00EF);
    widths(false, false);
    c->x = 0x1234;
    run({0x9B});  // TXY, all 16 bits
    EXPECT_EQ(c->y, 0x1234);
    widths(true, false);
    c->a = 0xAA00;
    run({0x98});  // TYA, M-sized
    EXPECT_EQ(c->a, 0xAA34);
}

TEST_F(Exec, TransfersThatAlwaysUseA) {
    widths(true, true);
    c->s = 0x01FF;
    c->use_b = 0;
    // 0x01FF is copied whole although M is set. N staying clear shows that the flags come from all
    // 16 bits, since the low byte 0xFF alone would set it.
    run({0x42, 0x3B});  // TSA even with the prefix
    EXPECT_EQ(c->a, 0x01FF);
    EXPECT_FALSE(flag(M377_N));
    EXPECT_FALSE(flag(M377_Z));
    c->a = 0x8000;
    run({0x5B});
    EXPECT_EQ(c->dpr, 0x8000);
    EXPECT_TRUE(flag(M377_N));
    c->a = 0x0300;
    run({0x1B});
    EXPECT_EQ(c->s, 0x0300);
}

TEST_F(Exec, CallsReturnsAndJumps) {
    c->s = 0x01FF;
    c->pc = 0x8000;
    run({0x20, 0x00, 0x90});  // JSR
    EXPECT_EQ(c->pc, 0x9000);
    EXPECT_EQ(bus.mem[0x01FF], 0x80);
    // The pushed address is that of the next instruction, 0x8003, so the return adds nothing to
    // what it pulls. A 65816 pushes one less and adds it back on return.
    EXPECT_EQ(bus.mem[0x01FE], 0x03);
    run({0x60});
    EXPECT_EQ(c->pc, 0x8003);
    run({0x22, 0x00, 0x10, 0x04});  // JSL
    EXPECT_EQ(c->pg, 4);
    EXPECT_EQ(c->pc, 0x1000);
    // The long call stood at 0x8003 and is four bytes long, so the return goes to 0x8007, and the
    // pushed bank brings pg back to 0.
    run({0x6B});
    EXPECT_EQ(c->pg, 0);
    EXPECT_EQ(c->pc, 0x8007);
    // JMP (abs,X) reads its pointer in the program bank.
    c->pg = 2;
    c->x = 4;
    bus.load(0x021004, {0x78, 0x56});
    // The pointer is read at 0x1000 + 4 in bank 2, and only pc is replaced by it.
    run({0x7C, 0x00, 0x10});
    EXPECT_EQ(c->pc, 0x5678);
    // JML [abs] reads bank 0.
    bus.load(0x000300, {0x22, 0x11, 0x07});
    run({0xDC, 0x00, 0x03});
    EXPECT_EQ(c->pg, 7);
    EXPECT_EQ(c->pc, 0x1122);
    // Branches wrap in the bank and never change it.
    c->pc = 0xFFF0;
    // 0xFFF0 + 2 + 0x20 = 0x10012, cut to 0x0012. The long branch after it goes from 0x0012 + 3
    // back by 2.
    run({0x80, 0x20});
    EXPECT_EQ(c->pc, 0x0012);
    EXPECT_EQ(c->pg, 7);
    run({0x82, 0xFE, 0xFF});  // BRL -2
    EXPECT_EQ(c->pc, 0x0013);
}

TEST_F(Exec, FlagInstructionsLeaveIplAlone) {
    c->ps = 0x0500;
    // The operand reaches only the low byte of ps, so the IPL of 5 in the high byte survives a
    // mask of 0xFF.
    run({0xE2, 0xFF});
    EXPECT_EQ(c->ps, 0x05FF);
    run({0xC2, 0x30});
    EXPECT_EQ(c->ps, 0x05CF);
    // 0xF8 and 0xD8 set and clear M here; on the 65816 the same opcodes act on the decimal flag.
    run({0xF8});
    EXPECT_TRUE(flag(M377_M));
    run({0xD8});
    EXPECT_FALSE(flag(M377_M));
    run({0xCB});
    // Halting only sets a flag; m37710_irq or the end of an A-D conversion clears it.
    EXPECT_EQ(c->halted, 1);
}

TEST_F(Exec, UndefinedOpcodesDoNothing) {
    m37710_cpu before = *c;
    // The numbers go straight to m377_exec without a byte buffer, which allows values above 0xFF,
    // outside the one-byte opcodes. The copy is taken once before the loop, so a change made by
    // one number also fails the comparison for those after it.
    for (uint16_t op : {0x00, 0x42, 0xEA, 0x100, 0xFFFF}) {
        m377_exec(c, op);
        EXPECT_TRUE(m377_same_regs(before, *c)) << std::hex << op;
    }
}

}  // namespace
