// Register devices behind the bus: the system controller and interrupt
// controller, cz RAM banks, spot unit, fixed read values, DIP switches, serial
// shift registers, gun registers, the width adapter and the set-up calls.
#include "dsp/hx40_dsp.h"
#include "sound/hx40_snd.h"
#include "tests/board/bus_fixture.h"

#include <vector>

namespace {

// Runs the register devices against shared global state and checks what the bus reads back and
// what the devices keep. A table case is a list of steps, made of writes, reads and checks, that
// run_case takes after a reset; the order of the steps matters, since each one starts from the
// state the last one left. Other tests call the bus or a device's unit handler directly to reach
// register shifts and units beyond a device's end. The width adapter is tested apart from the
// devices, with a recorder as its target, and the set-up calls with small board descriptors of
// their own.
class Dev : public ::testing::Test {
protected:
    void SetUp() override
    {
        board_reset();
        g_hx40_snd_set_run = hx40_snd_set_run;
        g_hx40_dsp_control = hx40_dsp_control;
    }
};

// The level is read when the step runs, not when the table is built. The lambda therefore holds
// its own copy of want, because the parameter is gone by then.
bus_step Level(int want)
{
    return Do([want] { EXPECT_EQ(hx40_hw_irq_level(), want); });
}
bus_step Vblank() { return Do(hx40_hw_vblank); }
bus_step Scanline() { return Do(hx40_hw_scanline); }

TEST_F(Dev, EdgeTable)
{
    // A source is enabled by the low three bits of its level register: 0x24 gives level 4, 0xFF
    // gives 7, and 0x08 gives 0, which enables nothing. Writing level 0 also drops a pending
    // request. In the second case levels 4 and 6 are both pending, so 6 wins; the write to
    // 0x700005 leaves 4 and the one to 0x700004 leaves 0. The acknowledge values 0xFF and 0 have
    // the same effect, so it is the write that counts.
    const bus_case cases[] = {
        {"a level register enables its source and reads back whole",
         {W(0x700000, 1, 0x24), R(0x700000, 1, 0x24), Level(0), Vblank(), Level(4),
          Do([] { EXPECT_EQ(g_hw.en, 1u); }), W(0x700000, 1, 0), Level(0),
          Do([] { EXPECT_EQ(g_hw.pending, 0u); }), Vblank(), Level(0)}},
        {"the highest pending level wins; an acknowledge clears its source",
         {W(0x700000, 1, 4), W(0x700001, 1, 6), Vblank(), Scanline(), Level(6), W(0x700005, 1, 0xFF), Level(4),
          W(0x700004, 1, 0), Level(0)}},
        {"a source raised while disabled stays clear",
         {W(0x700000, 1, 0x08), Vblank(), Level(0), Do([] { EXPECT_EQ(g_hw.pending, 0u); })}},
        {"level registers are read without their enable: level 7 of a pending source",
         {W(0x700001, 1, 0xFF), Scanline(), Level(7), R(0x700000, 4, 0x00FF0000)}},
        {"a word to 0x700016 holds the sound MCU and stores 0x01 in 0x17",
         {W(0x700016, 2, 0x0001), Do([] {
              // The word is big-endian: its high byte 0x00 belongs to 0x16 and makes the hook call
              // with false, while its low byte 0x01 belongs to 0x17 and makes no call. The later
              // byte 0x80 adds the call with true, so the list holds both in order.
              EXPECT_EQ(fake_n().snd_runs, std::vector<bool>{false});
              EXPECT_EQ(g_hx40.syscon[0x16], 0);
              EXPECT_EQ(g_hx40.syscon[0x17], 1);
          }),
          W(0x700016, 1, 0x80), Do([] { EXPECT_EQ(fake_n().snd_runs, (std::vector<bool>{false, true})); })}},
        {"every write to 0x70001C reaches the DSP hook",
         {W(0x70001C, 1, 1), W(0x70001C, 1, 1), W(0x70001C, 1, 1),
          Do([] { EXPECT_EQ(fake_n().dsp_controls, (std::vector<uint8_t>{1, 1, 1})); }), R(0x70001C, 1, 1)}},
        {"hook writes before the hooks exist are only stored",
         {Do([] { g_hx40_snd_set_run = nullptr; g_hx40_dsp_control = nullptr; }), W(0x700016, 1, 1),
          W(0x70001C, 1, 0xFF), R(0x700016, 1, 1), R(0x70001C, 1, 0xFF),
          Do([] { EXPECT_TRUE(fake_n().dsp_controls.empty()); })}},
        {"a long write over the controller's end wraps to its first registers",
         {W(0x70001E, 4, 0xAABB0307), R(0x70001E, 2, 0xAABB), R(0x700000, 2, 0x0307),
          Do([] { EXPECT_EQ(g_hw.en, 3u); })}},
        {"cz RAM: protected banks keep their cells; word 5 picks the bank read",
         {W(0x810008, 2, 0x1010), W(0x810200, 4, 0x11223344),
          Do([] {
              // One window write reaches every unprotected bank at once. The control word 0x1010
              // protects banks 1 and 3, so only 0 and 2 take the long, split into two 16-bit
              // cells. Reads come from one bank, so selecting 2 gives the data and selecting 1
              // gives 0. With the protection lifted, the later word 0xCDEF also arrives in bank 3.
              for (int b = 0; b < 4; b++) {
                  bool written = b == 0 || b == 2;
                  EXPECT_EQ(g_hx40.czram[256 * b], written ? 0x1122 : 0) << "bank " << b;
                  EXPECT_EQ(g_hx40.czram[256 * b + 1], written ? 0x3344 : 0) << "bank " << b;
              }
          }),
          R(0x810200, 4, 0x11223344), W(0x81000A, 2, 2), R(0x810200, 4, 0x11223344), W(0x81000A, 2, 1),
          R(0x810200, 4, 0), W(0x81000A, 2, 2), W(0x810008, 2, 0), W(0x810206, 1, 0xAB),
          W(0x810204, 2, 0xCDEF), R(0x810204, 4, 0xCDEFAB00), R(0x810205, 1, 0xEF), R(0x810206, 2, 0xAB00),
          Do([] { EXPECT_EQ(g_hx40.czram[256 * 3 + 2], 0xCDEF); })}},
        {"spot unit: auto-incrementing data ports",
         {W(0x860000, 2, 0x0010), W(0x860002, 2, 0x1111), W(0x860002, 2, 0x2222),
          Do([] {
              // The address counts bytes and the entries are words: 0x0010 / 2 is entry 8. Each
              // data write moves the address on by 2, so two writes end at 0x0014.
              EXPECT_EQ(g_hx40.spot[8], 0x1111);
              EXPECT_EQ(g_hx40.spot[9], 0x2222);
              EXPECT_EQ(g_hx40.spot_addr, 0x0014);
          }),
          W(0x860000, 2, 0x0010), R(0x860004, 2, 0x1111), R(0x860004, 2, 0x2222),
          Do([] { EXPECT_EQ(g_hx40.spot_addr, 0x0014); }), W(0x860000, 2, 0x0010), R(0x860004, 1, 0x11),
          R(0x860005, 1, 0x22), W(0x860000, 2, 0x0010), R(0x860004, 4, 0x11110000), R(0x860002, 4, 0x00002222),
          R(0x860000, 2, 0), R(0x860006, 2, 0), W(0x860004, 2, 0xFFFF), W(0x860006, 2, 0x0001),
          Do([] {
              // Each long read since the address was last set covers the read port once and a
              // neighbour that reads 0, so two of them move it from 0x0010 to 0x0014. The reads of
              // the address and control registers and the write to the read port must not move it
              // further.
              EXPECT_EQ(g_hx40.spot_ctrl, 1);
              EXPECT_EQ(g_hx40.spot_addr, 0x0014);
          }),
          // The address wraps within the 2,048 entries.
          W(0x860000, 2, 0xFFFE), W(0x860002, 2, 0x7777),
          Do([] {
              // 0xFFFE / 2 is 0x7FFF, whose low eleven bits pick entry 0x7FF. The step of 2 then
              // brings the address round to 0.
              EXPECT_EQ(g_hx40.spot[0x7FF], 0x7777);
              EXPECT_EQ(g_hx40.spot_addr, 0);
          })}},
        {"fixed read values of the tile-map and sprite-unit registers",
         {W(0x8A000A, 2, 0x1234), R(0x8A000A, 2, 0x8000), W(0x8A000E, 2, 0x5678), R(0x8A000E, 2, 0),
          R(0x8A000A, 4, 0x80000000), R(0x8A000B, 1, 0x00),
          Do([] {
              // The written words are kept at offset / 2 even though the bus answers with fixed
              // values, so the stored state has to be checked directly.
              EXPECT_EQ(g_hx40.tmattr[5], 0x1234);
              EXPECT_EQ(g_hx40.tmattr[7], 0x5678);
          }),
          W(0x940040, 4, 0xFFFFFFFF), R(0x940040, 4, 0x7FFFFFFF), R(0x940040, 1, 0x7F),
          W(0x940000, 4, 0x12345678), R(0x940000, 4, 0), R(0x940002, 2, 0),
          W(0x940070, 4, 0x80000001), R(0x940070, 4, 1), W(0x940044, 4, 0x80000001), R(0x940044, 4, 0x80000001),
          Do([] {
              // The index is offset / 4, so 0x40 is entry 0x10. Only the read drops the top bit
              // (0x7FFFFFFF); the stored long stays whole.
              EXPECT_EQ(g_hx40.vicsctl[0x10], 0xFFFFFFFFu);
              EXPECT_EQ(g_hx40.vicsctl[0], 0x12345678u);
          })}},
        {"DIP switches read all ones; writes are unmapped",
         {R(0x440001, 1, 0xFF), R(0x440002, 2, 0xFFFF), R(0x440000, 4, 0xFFFFFFFF), R(0x440002, 4, 0xFFFF0000),
          W(0x440000, 1, 0)},
         1},
        {"serial shift registers shift ones in",
         {R(0x450008, 2, 1), R(0x450008, 2, 1), R(0x450008, 1, 0), R(0x450009, 1, 1), R(0x45000A, 2, 1),
          R(0x450008, 4, 0x00010001), W(0x450008, 4, 0)}},
        {"gun off the screen reads 0 everywhere",
         {Do([] { g_hx40_gun_off = 1; }), R(0x430000, 4, 0), R(0x430004, 2, 0), R(0x430001, 1, 0),
          R(0x43000C, 4, 0)}},
        {"gun registers hold their word in the upper half",
         {Do([] { g_hx40_gun_x = 0x1234; g_hx40_gun_y = 0x0567; }), R(0x430000, 4, 0x12340000),
          R(0x430000, 2, 0x1234), R(0x430001, 2, 0x1234), R(0x430002, 2, 0), R(0x430000, 1, 0x12),
          R(0x430001, 1, 0x34), R(0x430002, 1, 0), R(0x430004, 4, 0x05670000), R(0x430008, 2, 0x0567),
          R(0x43000B, 1, 0), R(0x43000C, 4, 0), R(0x43000E, 2, 0), R(0x430010, 2, 0), R(0x43FFFE, 1, 0)},
         2},
        {"gun position starts at the screen's middle", {R(0x430000, 2, 381), R(0x430004, 2, 163)}},
    };
    ::testing::internal::CaptureStderr();
    for (const bus_case& c : cases) {
        board_reset();
        // One case sets both hooks to null, so they are installed again for each case and no case
        // depends on the one before it.
        g_hx40_snd_set_run = hx40_snd_set_run;
        g_hx40_dsp_control = hx40_dsp_control;
        run_case(c);
    }
    ::testing::internal::GetCapturedStderr();
}

TEST_F(Dev, SerialReadsShiftEachCoveredRegisterOnce)
{
    g_hw.serial[0] = 0x0002;  // next bits 0, then 1
    g_hw.serial[1] = 0x0001;
    // Each register gives its lowest bit to its own half of the long: 0 from the first, 1 from the
    // second. Both then shift right with a one coming in at the top, so 0x0002 becomes 0x8001 and
    // 0x0001 becomes 0x8000.
    EXPECT_EQ(rr_read(0x450008, 4), 0x00000001u);
    EXPECT_EQ(g_hw.serial[0], 0x8001);
    EXPECT_EQ(g_hw.serial[1], 0x8000);
    // This byte is the upper one of the register's word, while the serial bit sits in the lower
    // one, so the result is 0 although the bit was 1.
    EXPECT_EQ(rr_read(0x450008, 1), 0u);  // shifts all the same
    EXPECT_EQ(g_hw.serial[0], 0xC000);
    // The data is 0, yet both registers end at 0xFFFF: the write refills them and does not store
    // its value.
    rr_write(0x450009, 2, 0);  // covers both registers
    EXPECT_EQ(g_hw.serial[0], 0xFFFF);
    EXPECT_EQ(g_hw.serial[1], 0xFFFF);
}

// The width adapter's unit calls, recorded.
struct unit_call {
    // The unit is an index, not a byte offset. The data is already moved to its place in the unit,
    // and the mask marks the bits that the access covers.
    uint32_t unit, data, mask;
    // Comparing the vectors of calls needs this operator.
    bool operator==(const unit_call&) const = default;
};
std::vector<unit_call> g_calls;
void record_wh(uint32_t u, uint32_t d, uint32_t m) { g_calls.push_back({u, d, m}); }

TEST(DevWidth, AdapterPlacesDataAtBigEndianPositions)
{
    // The offset and size are in bytes and w is the unit's width. A byte at offset 5 with w = 4
    // goes to unit 5 / 4 = 1, at byte 1 counted from the top, so 0xAB is shifted left by 16. A
    // value wider than its size is cut: 0x1AB as one byte gives 0xAB.
    struct {
        const char* name;
        uint32_t off;
        int32_t n;
        uint32_t v;
        int32_t w;
        // An empty list means that no call may be made, as for a size of 3.
        std::vector<unit_call> want;
    } const cases[] = {
        {"byte into a byte unit", 5, 1, 0x1AB, 1, {{5, 0xAB, 0xFF}}},
        {"long over byte units", 2, 4, 0x11223344, 1, {{2, 0x11, 0xFF}, {3, 0x22, 0xFF}, {4, 0x33, 0xFF}, {5, 0x44, 0xFF}}},
        {"high byte of a word unit", 2, 1, 0xAB, 2, {{1, 0xAB00, 0xFF00}}},
        {"low byte of a word unit", 3, 1, 0xAB, 2, {{1, 0xAB, 0xFF}}},
        {"long over word units", 4, 4, 0x11223344, 2, {{2, 0x1122, 0xFFFF}, {3, 0x3344, 0xFFFF}}},
        {"byte at offset 1 of a long unit", 5, 1, 0xAB, 4, {{1, 0xAB0000, 0xFF0000}}},
        {"word at offset 2 of a long unit", 6, 2, 0xABCD, 4, {{1, 0xABCD, 0xFFFF}}},
        {"long unit", 8, 4, 0x11223344, 4, {{2, 0x11223344, 0xFFFFFFFF}}},
        // Over a unit's end: each byte to its own unit; no shift goes negative.
        {"word at offset 3 of a long unit", 3, 2, 0xABCD, 4, {{0, 0xAB, 0xFF}, {1, 0xCD000000, 0xFF000000}}},
        {"odd size", 0, 3, 0x123456, 4, {}},
    };
    for (const auto& c : cases) {
        g_calls.clear();
        dev_write(c.off, c.n, c.v, c.w, record_wh);
        EXPECT_EQ(g_calls, c.want) << c.name;
    }
}

TEST_F(Dev, UnitsPastTheDeviceAreIgnored)
{
    // A long at the spot unit's last register reaches a fifth one.
    rr_write(0x860006, 4, 0xABCD1234);
    // 0xABCD belongs to unit 3. 0x1234 falls on unit 4, which must neither wrap round to the
    // address nor land in other state.
    EXPECT_EQ(g_hx40.spot_ctrl, 0xABCD);
    EXPECT_EQ(g_hx40.spot_addr, 0);
    EXPECT_EQ(g_hx40.spot[0], 0);
    EXPECT_EQ(g_hx40.ctl800, 0u);
    // The unit after the cz window's last long, which a straddling word reaches.
    czram_wh(128, 0xFFFFFFFF, 0xFFFFFFFF);
    // Units are longs here, so 0 to 127 cover the 256 cells of a bank and 128 is the first one
    // outside.
    for (uint16_t e : g_hx40.czram)
        ASSERT_EQ(e, 0);
    EXPECT_EQ(g_hx40.spot[0], 0);
    // An index cut to its low two bits would turn 7 into 3 and overwrite the control register.
    spot_wh(7, 0xFFFF, 0xFFFF);
    EXPECT_EQ(g_hx40.spot_ctrl, 0xABCD);
    EXPECT_EQ(g_hx40.unmapped, 0);
}

bool g_loaded;
bool test_load(const char* dir)
{
    g_loaded = std::string(dir) == "romdir";
    return g_loaded;
}
bool test_fail_load(const char*) { return false; }
std::string g_init_dir;
bool test_init(const char* dir)
{
    g_init_dir = dir;
    // Leaves a mark that the test looks for after hx40_hw_init, to show that the hook ran and that
    // its work was not cleared afterwards.
    g_hx40.eeprom[0] = 0xFF;
    return false;  // the result is not looked at
}

TEST_F(Dev, SetUpCallsGoThroughTheBoardDescriptor)
{
    const hx40_board ok = {"QF", test_load, test_init, hx40_gun_read};
    const hx40_board bad = {"QF", test_fail_load, nullptr, nullptr};
    hx40_board_use(&ok);
    EXPECT_EQ(cfg, &ok);
    EXPECT_TRUE(hx40_load_program("romdir"));
    EXPECT_TRUE(g_loaded);
    // Starts from values unlike the set-up state, so that the checks after hx40_hw_init cannot
    // pass on what was there before.
    g_hw = {1, 1, 0, {0, 0}};
    EXPECT_TRUE(hx40_hw_init("romdir"));
    EXPECT_EQ(g_init_dir, "romdir");
    EXPECT_EQ(g_hx40.eeprom[0], 0xFF);
    EXPECT_EQ(g_hw.en, 0u);
    EXPECT_EQ(g_hw.pending, 0u);
    EXPECT_EQ(g_hw.dip, 0xFFFFFFFFu);
    EXPECT_EQ(g_hw.serial[0], 0xFFFF);
    EXPECT_EQ(g_hw.serial[1], 0xFFFF);
    hx40_board_use(&bad);
    EXPECT_FALSE(hx40_load_program("romdir"));
    // Without a read hook the gun page is unmapped.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(rr_read(0x430000, 2), 0u);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_hx40.unmapped, 1);
    // The board in use is held by pointer, and ok and bad are locals. The shared descriptor has to
    // be put back before they go out of scope.
    hx40_board_use(&test_board);
}

} // namespace
