#include "tests/dsp/dsp_fixture.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

TEST(C25Mem, HalfModes)
{
    dsp_box b;
    b.ram[0x10] = 0x123456;
    struct row {
        uint32_t mode;
        uint16_t read;
        uint32_t after_write;  // cell 0x20 held 0x00AA5555, written with 0xABCD
    } rows[] = {
        {0, 0x3456, 0x00AAABCD},
        {1, 0x0012, 0xABCD5555},
        {2, 0x3456, 0x0012ABCD},
        {3, 0x0000, 0x00AA5555},
    };
    for (const row& r : rows) {
        b->half_mode = r.mode;
        b->half_latch = 0;
        b.ram[0x20] = 0x00AA5555;
        EXPECT_EQ(c25_dr(b.get(), 0x8010), r.read) << "mode " << r.mode;
        c25_dw(b.get(), 0x8020, 0xABCD);
        EXPECT_EQ(b.ram[0x20], r.after_write) << "mode " << r.mode;
    }
    // Port 13 selects the mode; only its low two bits count.
    c25_port_out(b.get(), 13, 0x0006);
    EXPECT_EQ(b->half_mode, 2u);
}

TEST(C25Mem, DataSpaceRegistersAndProgramAlias)
{
    dsp_box b;
    c25_dw(b.get(), 3, 0x1234);
    EXPECT_EQ(b->prd, 0x1234);
    b->prd = 7;
    EXPECT_EQ(c25_dr(b.get(), 3), 0x1234) << "address 3 reads back the last write";
    b->tim = 0x55;
    EXPECT_EQ(c25_dr(b.get(), 2), 0x55);
    c25_dw(b.get(), 2, 0x99);
    EXPECT_EQ(b->tim, 0x99);
    c25_dw(b.get(), 4, 0x3F);
    EXPECT_EQ(b->imr, 0x3F);
    EXPECT_EQ(c25_dr(b.get(), 4), 0x3F);
    c25_dw(b.get(), 0x4123, 0xBEEF);
    EXPECT_EQ(b->prog[0x4123], 0xBEEF);
    b->prog[0x7FFF] = 0x4444;
    EXPECT_EQ(c25_dr(b.get(), 0x7FFF), 0x4444);
    c25_dw(b.get(), 0x3FFF, 0x77);
    EXPECT_EQ(b->data[0x3FFF], 0x77);
    EXPECT_EQ(b->prog[0x3FFF], 0);
    c25_pw(b.get(), 0x0100, 0x1111);
    EXPECT_EQ(c25_pr(b.get(), 0x0100), 0x1111);
}

TEST(C25Mem, PointPorts)
{
    dsp_box b;
    std::vector<int32_t> rom = {0x123456, -2, 0x7FFFFF};
    b->point_rom = rom.data();
    b->point_rom_count = uint32_t(rom.size());

    // Two OUT 3 load a full address, high word first.
    c25_port_out(b.get(), 3, 0xF8);
    c25_port_out(b.get(), 3, 0x10);
    EXPECT_EQ(b->point_addr, 0xF80010u);

    // Write a point RAM entry with OUT 1 then OUT 0, read it back with IN 0 then IN 1.
    c25_port_out(b.get(), 1, 0x00AB);
    c25_port_out(b.get(), 0, 0xCDEF);
    EXPECT_EQ(b->point_addr, 0xF80011u);
    EXPECT_EQ(b->point_ram[0x10], 0xABCDEF);
    b->point_addr = 0xF80010;
    EXPECT_EQ(c25_port_in(b.get(), 0), 0xCDEF);
    EXPECT_EQ(b->point_addr, 0xF80010u);
    EXPECT_EQ(c25_port_in(b.get(), 1), 0x80AB);
    EXPECT_EQ(b->point_addr, 0xF80011u);

    // ROM entries, and empty addresses.
    b->point_addr = 0;
    EXPECT_EQ(c25_port_in(b.get(), 0), 0x3456);
    EXPECT_EQ(c25_port_in(b.get(), 1), 0x8012);
    EXPECT_EQ(c25_port_in(b.get(), 0), 0xFFFE);
    EXPECT_EQ(c25_port_in(b.get(), 1), 0x80FF);
    b->point_addr = 0xE00000;
    EXPECT_EQ(c25_port_in(b.get(), 0), 0xFFFF);
    EXPECT_EQ(c25_port_in(b.get(), 1), 0x80FF);
    EXPECT_EQ(b->point_addr, 0xE00001u);
    // Writes outside point RAM are dropped but still step the address.
    b->point_addr = 1;
    c25_port_out(b.get(), 1, 0x11);
    c25_port_out(b.get(), 0, 0x2222);
    EXPECT_EQ(rom[1], -2);
    EXPECT_EQ(b->point_addr, 2u);
    // Only the low 24 bits of the address select an entry.
    b->point_addr = 0x01F80005;
    c25_port_out(b.get(), 1, 0x01);
    c25_port_out(b.get(), 0, 0x0203);
    EXPECT_EQ(b->point_ram[5], 0x010203);
}

std::vector<uint16_t> g_port7;
int32_t g_port3, g_pdp_begin, g_port8;
uint16_t g_port12;

TEST(C25Mem, PortsAndHooks)
{
    dsp_box b;
    g_port7.clear();
    g_port3 = g_pdp_begin = g_port8 = 0;
    EXPECT_EQ(c25_port_in(b.get(), 9), 99);
    for (uint32_t p : {4u, 5u, 6u, 7u, 8u, 10u, 11u, 12u, 13u, 14u, 15u})
        EXPECT_EQ(c25_port_in(b.get(), p), 0) << p;
    // Unset hooks are skipped.
    c25_port_out(b.get(), 7, 1);
    c25_port_out(b.get(), 8, 1);
    c25_port_out(b.get(), 12, 1);
    EXPECT_EQ(c25_port_in(b.get(), 3), 0);

    b->on_port7 = [](uint16_t v) { g_port7.push_back(v); };
    b->on_port3 = [](c25_dsp*) { g_port3++; };
    b->on_port8 = [](c25_dsp*, uint16_t v) { g_port8 += v; };
    b->on_port12 = [](uint16_t v) { g_port12 = v; };
    b->on_pdp_begin = [](c25_dsp*) { g_pdp_begin++; };
    c25_port_out(b.get(), 7, 0x12345);
    EXPECT_EQ(g_port7, std::vector<uint16_t>{0x2345}) << "only the low 16 bits count";
    c25_port_out(b.get(), 8, 5);
    EXPECT_EQ(g_port8, 5);
    c25_port_out(b.get(), 12, 0x66);
    EXPECT_EQ(g_port12, 0x66);
    c25_port_out(b.get(), 2, 0x77);
    EXPECT_EQ(b->port2_value, 0x77);

    // A port-2 read ends with BIO low; a port-3 read raises it again.
    b.ram[0x7FFF] = 0x100;
    b.ram[0x100] = 0xFFFF;
    b.ram[0x101] = 0x100;
    EXPECT_EQ(c25_port_in(b.get(), 2), 0);
    EXPECT_EQ(b->bio, 0u);
    EXPECT_EQ(b->pdp_count, 1u);
    EXPECT_EQ(g_pdp_begin, 1);
    c25_port_in(b.get(), 3);
    EXPECT_EQ(b->bio, 1u);
    EXPECT_EQ(g_port3, 1);
    b->port3_sets_bio = 0;
    b->bio = 0;
    c25_port_in(b.get(), 3);
    EXPECT_EQ(b->bio, 0u);

    // With the PDP off the list is not run, but the end handling still happens.
    b->pdp_enabled = 0;
    b->bio = 1;
    b.ram[0x100] = 0xFFF5;
    b.ram[0x101] = 0xF80000;
    b.ram[0x102] = 0x42;
    c25_port_in(b.get(), 2);
    EXPECT_EQ(b->point_ram[0], 0);
    EXPECT_EQ(b->bio, 0u);
    EXPECT_EQ(b->pdp_count, 2u);
    EXPECT_EQ(g_pdp_begin, 2);
}

// Builds a command list in DSP RAM from a start cell.
struct list_builder {
    std::vector<uint32_t>& ram;
    uint32_t at;
    list_builder(std::vector<uint32_t>& r, uint32_t start) : ram(r), at(start) { ram[0x7FFF] = start; }
    list_builder& cmd(std::initializer_list<uint32_t> cells)
    {
        for (uint32_t c : cells)
            ram[at++ & 0x7FFF] = c;
        return *this;
    }
    void end() { cmd({0xFFFF, at & 0x7FFF}); }
};

TEST(C25Mem, PdpCommands)
{
    dsp_box b;
    std::vector<int32_t> rom = {0x000001, 0x7FFFFF, -1, 0x800000};
    b->point_rom = rom.data();
    b->point_rom_count = uint32_t(rom.size());
    list_builder l(b.ram, 0x200);
    l.cmd({0xFFF0})
        .cmd({0xFFF5, 0xF80003, 0x12FEDCBA})  // point RAM 3 = 0xFEDCBA
        .cmd({0xFFF5, 0x000002, 0x111111})    // ROM: ignored
        .cmd({0xFFF6, 0xF80003, 0x500})       // cell 0x500 = sext(0xFEDCBA)
        .cmd({0xFFF6, 0xE00000, 0x501})       // empty -> -1
        .cmd({0xFFF6, 0x000001, 0x8502})      // cell index taken modulo 0x8000
        .cmd({0xFFF8, 0})
        .cmd({0xFFFA, 0x000000, 0x510, 5})    // 4 ROM entries, then an empty one
        .cmd({0xFFFB, 0xF80010, 3, 0x01000001, 0x02, 0xFFFFFF})
        .cmd({0xFFFC, 0x000000, 0xF80020, 2})
        .cmd({0xFFFC, 0xE00000, 0xF80022, 1})
        .cmd({0xFFFA, 0x000000, 0x520, 0})    // count 0 moves nothing
        .cmd({0xFFFD, 2, 0xFFF5, 0xF80030})   // skips two cells that would write point RAM
        .cmd({0xFFFE, 0})
        .cmd({0xFFF7, 0x510, 0x530, 0x10002}); // only the low 16 bits count: 2 cells
    l.end();
    b.ram[0x520] = 0x77;
    c25_port_in(b.get(), 2);
    EXPECT_EQ(b->point_ram[3], 0xFEDCBA);
    EXPECT_EQ(rom[2], -1);
    EXPECT_EQ(int32_t(b.ram[0x500]), int32_t(0xFFFEDCBA));
    EXPECT_EQ(int32_t(b.ram[0x501]), -1);
    EXPECT_EQ(b.ram[0x502], 0x7FFFFFu);
    EXPECT_EQ(b.ram[0x510], 1u);
    EXPECT_EQ(b.ram[0x511], 0x7FFFFFu);
    EXPECT_EQ(int32_t(b.ram[0x512]), -1);
    EXPECT_EQ(int32_t(b.ram[0x513]), int32_t(0xFF800000u));
    EXPECT_EQ(int32_t(b.ram[0x514]), -1);
    EXPECT_EQ(b->point_ram[0x10], 0x000001);
    EXPECT_EQ(b->point_ram[0x11], 0x000002);
    EXPECT_EQ(b->point_ram[0x12], 0xFFFFFF);
    EXPECT_EQ(b->point_ram[0x20], 0x000001);
    EXPECT_EQ(b->point_ram[0x21], 0x7FFFFF);
    EXPECT_EQ(b->point_ram[0x22], 0xFFFFFF);
    EXPECT_EQ(b.ram[0x520], 0x77u);
    EXPECT_EQ(b->point_ram[0x30], 0);
    EXPECT_EQ(b.ram[0x530], 1u);
    EXPECT_EQ(b.ram[0x531], 0x7FFFFFu);
    EXPECT_EQ(b.ram[0x532], 0u);
    EXPECT_STREQ(b->err, "");
}

TEST(C25Mem, PdpCopyIsAscendingAndSeesEarlierCommands)
{
    dsp_box b;
    for (uint32_t i = 0; i < 4; ++i)
        b.ram[0x600 + i] = 0x10 + i;
    list_builder l(b.ram, 0x300);
    l.cmd({0xFFF7, 0x601, 0x600, 3});  // shifts three cells down by one
    // The next command's count cell is written by this one.
    l.cmd({0xFFF7, 0x700, 0x30B, 1});
    l.cmd({0xFFF7, 0x600, 0x610, 9});
    l.end();
    b.ram[0x700] = 2;
    c25_port_in(b.get(), 2);
    EXPECT_EQ(b.ram[0x600], 0x11u);
    EXPECT_EQ(b.ram[0x601], 0x12u);
    EXPECT_EQ(b.ram[0x602], 0x13u);
    EXPECT_EQ(b.ram[0x603], 0x13u);
    EXPECT_EQ(b.ram[0x610], 0x11u);
    EXPECT_EQ(b.ram[0x611], 0x12u);
    EXPECT_EQ(b.ram[0x612], 0u) << "the count came from the earlier command's copy";
}

TEST(C25Mem, PdpEndsWrapsAndRunaway)
{
    // Cell 0x7FFF holds the start index, so a one-cell command at 0x7FFE ends
    // on it; a two-cell one steps over it and the list goes on at cell 0.
    {
        dsp_box b;
        b.ram[0x7FFF] = 0x7FFE;
        b.ram[0x7FFE] = 0xFFF0;
        b.ram[0x0000] = 0xFFF5;
        b.ram[0x0001] = 0xF80001;
        b.ram[0x0002] = 0x5A;
        b.ram[0x0003] = 0xFFF1;
        c25_port_in(b.get(), 2);
        EXPECT_EQ(b->point_ram[1], 0);
        b.ram[0x7FFE] = 0xFFF8;
        c25_port_in(b.get(), 2);
        EXPECT_EQ(b->point_ram[1], 0x5A);
    }
    // Opcodes that end the list.
    for (uint32_t op : {0xFFF1u, 0xFFF2u, 0xFFF3u, 0xFFF4u, 0xFFF9u, 0x0000u, 0x1234u}) {
        dsp_box b;
        list_builder l(b.ram, 0x10);
        l.cmd({op, 0, 0, 0}).cmd({0xFFF5, 0xF80000, 9});
        l.end();
        c25_port_in(b.get(), 2);
        EXPECT_EQ(b->point_ram[0], 0) << std::hex << op;
    }
    // Two jumps that point at each other never end: cut off with a note in err.
    {
        dsp_box b;
        b.ram[0x7FFF] = 0x40;
        b.ram[0x40] = 0xFFFF;
        b.ram[0x41] = 0x50;
        b.ram[0x50] = 0xFFFF;
        b.ram[0x51] = 0x40;
        c25_port_in(b.get(), 2);
        EXPECT_STREQ(b->err, "PDP runaway");
        EXPECT_EQ(b->bio, 0u);
        EXPECT_EQ(b->pdp_count, 1u);
    }
    // A long list that does end is no runaway: 32,000 cells of 0xFFF0 each run once.
    {
        dsp_box b;
        for (uint32_t i = 0; i < 32000; ++i)
            b.ram[i] = 0xFFF0;
        b.ram[32000] = 0xFFFF;
        b.ram[32001] = 0;  // back to the start: runs everything again, six times over
        b.ram[0x7FFF] = 0;
        c25_port_in(b.get(), 2);
        EXPECT_STREQ(b->err, "PDP runaway") << "32,001 commands a pass: the seventh pass passes 200,000";
        b->err[0] = 0;
        b.ram[32001] = 32000;
        c25_port_in(b.get(), 2);
        EXPECT_STREQ(b->err, "");
    }
}

} // namespace
