/*
 * Owns the single DSP record and its point ROM, and gates execution by the board's control byte.
 * After a successful hx40_dsp_init, a control write of FF or 01 starts the core at address 0,
 * hx40_dsp_run steps it until it stops with an error, and the vertical-blank and serial entries
 * raise its interrupt flags. Words sent to the slave through port 7 pass through a small state
 * machine that here just counts them and keeps an on/off flag. The renderer hooks in through two
 * function pointers that may stay null.
 */
#include "dsp/hx40_dsp.h"
#include "board/hx40_game.h"
#include "board/hx40_hw.h"
#include "board/hx40_state.h"
#include "board/platform/plat.h"
#include "board/rr_runtime.h"
#include "dsp/c25_core.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

uint8_t g_hx40_in_vblank;
int32_t* g_hx40_pointrom;
uint32_t g_hx40_pointrom_words;
void (*g_hx40_video_pdp_begin)(c25_dsp* dsp);
void (*g_hx40_video_render_refresh)(c25_dsp* dsp, uint16_t value);

namespace {

constexpr uint32_t k_lane_file = 524288;

c25_dsp* dsp;
// Set to 1 by a successful init and to 0 by the release; running the core and raising interrupts
// both require 1.
uint8_t nm;
uint8_t ctrl;
uint8_t running;
uint8_t irq_on;
uint8_t slave_on;
uint8_t faulted;
int32_t slave_words;
int32_t upload_state;
int32_t upload_idx;
int32_t lg = -1;

// In state 0 a word is a command, and values other than 0, 1, 3 and 0x10 are ignored. The sequence
// 1, 0x200, a, b opens an upload at 0x200 and leaves state 2, index 0x202 and two more counted
// words.
void slave_w(uint16_t value)
{
    switch (upload_state) {
    case 0:
        if (value == 0)
            slave_on = 0;
        else if (value == 1)
            upload_state = 1;
        else if (value == 3 || value == 0x10)
            slave_on = 1;
        break;
    case 1:
        upload_idx = value;
        upload_state = 2;
        break;
    // State 2 has no exit of its own, so 0 and 1 count as data here until the port-3 callback
    // returns to state 0.
    default:
        upload_idx++;
        slave_words++;
        break;
    }
}

void port3_r(c25_dsp*) { upload_state = 0; }

void pdp_begin(c25_dsp* d)
{
    if (g_hx40_video_pdp_begin)
        g_hx40_video_pdp_begin(d);
}

void render_refresh(c25_dsp* d, uint16_t value)
{
    if (g_hx40_video_render_refresh)
        g_hx40_video_render_refresh(d, value);
}

// File f lands at offset f * 524288 of the lane. A short file fails the whole load, while the
// excess of a longer one is ignored.
bool read_lane(const char* rom_dir, const char* const* names, uint32_t files, uint8_t* out)
{
    for (uint32_t f = 0; f < files; ++f) {
        const std::string path = std::string(rom_dir) + "/" + (names[f] ? names[f] : "");
        FILE* fp = plat_fopen(path.c_str(), "rb");
        size_t got = 0;
        if (fp) {
            got = std::fread(out + size_t(f) * k_lane_file, 1, k_lane_file, fp);
            std::fclose(fp);
        }
        if (got != k_lane_file) {
            std::printf("[DSP] cannot read %s\n", path.c_str());
            return false;
        }
    }
    return true;
}

// Clearing the fault here lets a core that stopped with an error run again after control writes of
// 00 and then FF or 01.
void start()
{
    r58_reset(dsp);
    dsp->point_ram_base = 0xF80000;
    dsp->pc = 0;
    faulted = 0;
}

} // namespace

bool hx40_dsp_init(const char* rom_dir)
{
    // Installed before any check, so control writes still arrive after a failed start-up; the
    // handler ignores them while there is no record.
    g_hx40_dsp_control = hx40_dsp_control;
    const hx40_game* g = g_hx40_game;
    if (!g) {
        std::printf("[DSP] no game descriptor\n");
        return false;
    }
    uint32_t files = g->point_files;
    if (files > 4) {
        std::printf("[DSP] the game names %u point-ROM files a lane; at most 4 fit\n", unsigned(files));
        return false;
    }
    size_t lane = size_t(files) * k_lane_file;
    std::unique_ptr<uint8_t[]> lo(new (std::nothrow) uint8_t[lane + 1]);
    std::unique_ptr<uint8_t[]> mid(new (std::nothrow) uint8_t[lane + 1]);
    std::unique_ptr<uint8_t[]> hi(new (std::nothrow) uint8_t[lane + 1]);
    std::unique_ptr<int32_t[]> rom(new (std::nothrow) int32_t[lane + 1]);
    if (!lo || !mid || !hi || !rom)
        return false;
    if (!read_lane(rom_dir, g->point_lo, files, lo.get()) || !read_lane(rom_dir, g->point_mid, files, mid.get()) ||
        !read_lane(rom_dir, g->point_hi, files, hi.get()))
        return false;
    for (size_t i = 0; i < lane; ++i) {
        // The three lanes give the high, middle and low byte of an entry. Flipping bit 23 and
        // subtracting its weight extends the sign: FF, FF, FE becomes 0x7FFFFE - 0x800000 = -2.
        uint32_t v = uint32_t(hi[i]) << 16 | uint32_t(mid[i]) << 8 | lo[i];
        rom[i] = int32_t(v ^ 0x800000u) - 0x800000;
    }

    // The last step that can fail comes before the old record is deleted, so a failed second
    // start-up leaves the earlier DSP and ROM in place.
    std::unique_ptr<c25_dsp> rec(new (std::nothrow) c25_dsp{});
    if (!rec)
        return false;
    // A second start-up replaces the first one's record and point ROM.
    delete dsp;
    delete[] g_hx40_pointrom;
    dsp = rec.release();
    g_hx40_pointrom = rom.release();
    g_hx40_pointrom_words = uint32_t(lane);

    r58_load_builtin_bios(dsp);
    dsp->dsp_ram = g_hx40.poly;
    dsp->point_rom = g_hx40_pointrom;
    dsp->point_rom_count = g_hx40_pointrom_words;
    dsp->point_ram_base = 0xF80000;
    dsp->pdp_enabled = 1;
    dsp->idle_honoured = 1;
    dsp->port3_sets_bio = 1;
    dsp->exec = g->dsp_exec;
    dsp->poll_pc = g->dsp_poll_addr;
    dsp->poll_op = g->dsp_poll_op;
    dsp->on_port7 = slave_w;
    dsp->on_port3 = port3_r;
    dsp->on_pdp_begin = pdp_begin;
    dsp->on_port8 = render_refresh;

    ctrl = running = irq_on = slave_on = faulted = 0;
    slave_words = upload_state = upload_idx = 0;
    // Makes the next control write look up HX40_DSPLOG again.
    lg = -1;
    nm = 1;
    return true;
}

void hx40_dsp_release()
{
    delete dsp;
    dsp = nullptr;
    delete[] g_hx40_pointrom;
    g_hx40_pointrom = nullptr;
    g_hx40_pointrom_words = 0;
    nm = 0;
    // Cleared just when it still points here, so a handler installed by someone else survives.
    if (g_hx40_dsp_control == hx40_dsp_control)
        g_hx40_dsp_control = nullptr;
}

void hx40_dsp_control(uint8_t value)
{
    if (lg < 0)
        lg = std::getenv("HX40_DSPLOG") ? 1 : 0;
    if (lg)
        std::printf("[DSP] control write %02X (was %02X, running %d) frame %u\n", unsigned(value), unsigned(ctrl),
                    int(running), unsigned(rr_frame));
    // Repeating the current value has no effect. As ctrl starts at 0, a first write of 00 is
    // ignored too.
    if (!dsp || value == ctrl)
        return;
    ctrl = value;
    switch (value) {
    case 0xFF:
        // Going from 01 to FF, or back, changes the interrupt gate without restarting the program,
        // because only a stopped core is reset.
        if (!running)
            start();
        running = 1;
        irq_on = 0;
        break;
    case 0x01:
        if (!running)
            start();
        running = 1;
        irq_on = 1;
        slave_on = 1;
        break;
    case 0x00:
        running = irq_on = slave_on = 0;
        break;
    default: break;
    }
}

// The fault flag latches, so the error is printed once and later calls do nothing until the core
// is started again.
void hx40_dsp_run(int32_t steps)
{
    if (!dsp || nm != 1 || !running || faulted)
        return;
    if (!r58_run(dsp, steps)) {
        std::printf("[DSP] master stopped at %04X: %s\n", unsigned(dsp->last_pc), dsp->err);
        faulted = 1;
    }
}

// While interrupts are gated off the event is dropped, not kept for later. Raising a flag that is
// still pending merges the two events into one.
void hx40_dsp_vblank()
{
    if (dsp && running == 1 && irq_on && nm == 1)
        dsp->ifr |= C25_INT0;
}

void hx40_dsp_serial()
{
    if (dsp && running == 1 && irq_on && nm == 1)
        dsp->ifr |= C25_RINT | C25_XINT;
}

int hx40_dsp_debug(char* buf, size_t size)
{
    if (!dsp)
        return std::snprintf(buf, size, "dsp: none");
    return std::snprintf(buf, size,
                         "dsp: ctrl %02X run %d irq %d slave %d (%d words uploaded) fault %d pc %04X idle %d imr %X "
                         "ifr %X intm %d pdp %u steps %llu%s",
                         unsigned(ctrl), int(running), int(irq_on), int(slave_on), int(slave_words), int(faulted),
                         unsigned(dsp->pc), int(dsp->idle), unsigned(dsp->imr), unsigned(dsp->ifr), int(dsp->intm),
                         unsigned(dsp->pdp_count), static_cast<unsigned long long>(dsp->steps), "");
}

bool hx40_dsp_slave_active() { return slave_on != 0; }

// A core that stopped with an error still counts as active, since a fault leaves running set.
uint8_t hx40_dsp_active() { return dsp && running ? 1 : 0; }

uint8_t hx40_dsp_faulted() { return faulted; }

uint32_t hx40_dsp_pdp_begins() { return dsp ? dsp->pdp_count : 0; }

c25_dsp* hx40_dsp_record() { return dsp; }

hx40_dsp_slave hx40_dsp_slave_state() { return {slave_words, upload_state, upload_idx}; }
