// The board's sound section: the sound MCU under the board's reset line and
// time, its bus map and ports, the PCM chip kept in step with it, the board
// inputs and outputs that pass through the MCU, and the sound captures.
#include "sound/hx40_snd.h"

#include "board/hx40_game.h"
#include "board/hx40_hw.h"
#include "board/hx40_state.h"
#include "board/platform/plat.h"
#include "board/rr_runtime.h"
#include "sound/eng_audio.h"
#include "sound/hx40_snd_probe.h"
#include "sound/k617.h"
#include "sound/m37710.h"
#include "vr/hx40_host.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

// Called with the start-up inputs by hx40_snd_init and then with each later set, before the MCU
// gets them; null means no listener.
void (*hx40_input_rec_hook)(uint16_t buttons, int32_t a0, int32_t a1, int32_t a2) = nullptr;

namespace {

constexpr uint32_t ROM_SIZE = 524288;
constexpr uint32_t WAVE_PART = 4194304;
constexpr uint64_t MCU_HZ = 16384000;
constexpr uint64_t SLICE_NUM = 16384000000ull;  // MCU cycles x 1,000 a second
constexpr uint64_t SLICE_DEN = 958496;          // slices x 1,000 a second (59.906 x 16)
constexpr uint64_t LINE_NUM = 16384000000ull;
constexpr uint64_t LINE_DEN = 31450650;         // lines x 1,000 a second (525 x 59.906)
// 525 lines at LINE_NUM / LINE_DEN cycles each, rounded down.
constexpr uint64_t FRAME_CYCLES = 273495;
// One chip frame takes 192 MCU cycles: 16,384,000 / 192 = 85,333.3 frames a second.
constexpr uint32_t CHIP_DIV = 192;
constexpr uint32_t SYNC_BLOCK = 512;
// RIFF sizes are 32-bit: 36 + 4n must not pass 0xFFFFFFFF.
constexpr uint32_t DUMP_MAX_FRAMES = (0xFFFFFFFFu - 36u) / 4u;

std::unique_ptr<uint8_t[]> rom;
std::unique_ptr<uint8_t[]> wave;
bool chip_ok;
bool ready;
bool running;
// Board time in MCU cycles at the end of the last slice. base is the board time at which the MCU
// left reset, so base + cpu.cycles is the MCU's own position on the same scale.
uint64_t grid;
uint64_t base;
// Remainder of the slice division, below SLICE_DEN between slices, so that no fraction of a cycle
// is lost.
uint64_t cyc_owed;
// Offset of the interrupt grid in cycles, possibly negative; pin_n numbers the next interrupt to
// raise.
int64_t pin_shift;
uint64_t pin_n;
double want_phase = 97.0;
bool faulted;
bool out_live;
uint16_t pressed;
uint16_t adc[8] = {512};
uint8_t outputs[2];
uint8_t iocontrol;
uint8_t outdata;
uint8_t iram[896];
// The last byte written at each chip address, so that an odd write can find its even half.
uint8_t k617sh[4096];
uint64_t chip_done;
int16_t sync_buf[SYNC_BLOCK * 4];
FILE* dump;
uint32_t dump_frames;
uint32_t dump_limit = DUMP_MAX_FRAMES;
bool dump_full;
std::string dump_path;
FILE* k617log;
std::unique_ptr<char[]> k617log_buf;

m37710_cpu cpu;
k617_chip chip;

// g_hx40_game must be set before this is called.
const hx40_game& desc() { return *g_hx40_game; }

std::string env_name(const char* suffix)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s_%s", desc().tag, suffix);
    return name;
}

const char* env(const char* suffix) { return std::getenv(env_name(suffix).c_str()); }

// A running MCU can be past grid, so its own clock counts; while it is held or halted, board time
// stands in.
uint64_t mcu_time() { return running ? base + cpu.cycles : grid; }

// True when a is later than b on the wrapping 64-bit clock.
bool later(uint64_t a, uint64_t b) { return static_cast<int64_t>(a - b) > 0; }

// floor(L x 16,384,000,000 / 31,450,650), exact without a 128-bit product:
// the quotient part carries the whole lines of D, the remainder part fits 64 bits.
uint64_t line_cycles(uint64_t line)
{
    const uint64_t q = line / LINE_DEN, r = line % LINE_DEN;
    return q * LINE_NUM + r * LINE_NUM / LINE_DEN;
}

uint64_t pin_time(uint64_t n)
{
    const uint64_t line = (n / 2) * 525 + ((n & 1) ? 480 : 240);
    return line_cycles(line) + static_cast<uint64_t>(pin_shift);
}

// Raises each interrupt whose time has come, 16 for even numbers and 20 for odd, and leaves pin_n
// at the first one still ahead.
void raise_due()
{
    const uint64_t now = mcu_time();
    while (!later(pin_time(pin_n), now)) {
        m37710_irq(&cpu, static_cast<int16_t>(16 + 4 * (pin_n & 1)));
        pin_n++;
    }
}

// Writes byte by byte, so the WAV header and samples are little-endian on any host.
void put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

// Plain PCM in 16-bit stereo: 4 bytes a frame, and 85,333 x 4 = 341,332 bytes a second. It is
// written with 0 frames at open and again with the real count at close.
void wav_header(uint8_t* h, uint32_t frames)
{
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + 4 * frames);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, 2);
    put32(h + 24, 85333);
    put32(h + 28, 341332);
    put16(h + 32, 4);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, 4 * frames);
}

void dump_append(uint32_t n)
{
    if (!dump || dump_full)
        return;
    // The block that crosses the limit is cut to fit, and dump_full then ends the capture.
    if (n > dump_limit - dump_frames) {
        n = dump_limit - dump_frames;
        dump_full = true;
        std::fprintf(stderr, "[SND] front-pair capture stopped at %u samples: the WAV size limit\n", dump_frames + n);
    }
    uint8_t bytes[SYNC_BLOCK * 4];
    for (uint32_t i = 0; i < n; i++) {
        put16(bytes + 4 * i, static_cast<uint16_t>(sync_buf[4 * i]));
        put16(bytes + 4 * i + 2, static_cast<uint16_t>(sync_buf[4 * i + 1]));
    }
    // A failed write ends the capture where it failed; the header then
    // counts only the frames that reached the file.
    const size_t put = std::fwrite(bytes, 4, n, dump);
    dump_frames += static_cast<uint32_t>(put);
    if (put < n) {
        dump_full = true;
        std::fprintf(stderr, "[SND] front-pair capture stopped at %u samples: cannot write %s\n", dump_frames,
                     dump_path.c_str());
    }
}

// Generates the chip frames due by the given time, in blocks that fit sync_buf. It must run before
// a register is touched, so that sound up to that moment is made with the old register values. A
// time already covered does nothing: the chip does not go back.
void chip_sync(uint64_t time)
{
    if (!chip_ok)
        return;
    const uint64_t target = time / CHIP_DIV;
    while (chip_done < target) {
        const uint32_t n = static_cast<uint32_t>(target - chip_done < SYNC_BLOCK ? target - chip_done : SYNC_BLOCK);
        k617_generate(&chip, sync_buf, n);
        chip_done += n;
        if (out_live)
            eng_audio_push(sync_buf, static_cast<int32_t>(n));
        dump_append(n);
    }
}

uint8_t bus_r(void*, uint32_t a)
{
    // The whole ROM appears at 0x200000; 0xC000 to 0xFFFF shows the ROM bytes at those same
    // offsets.
    if (a >= 0x200000 && a <= 0x27FFFF)
        return rom[a - 0x200000];
    if (a >= 0xC000 && a <= 0xFFFF)
        return rom[a];
    // The low address bit is flipped because the two bytes of each shared word are stored the
    // other way round: 0x4000 reads shared[1] and 0x4001 reads shared[0].
    if (a >= 0x4000 && a <= 0xBFFF)
        return g_hx40.shared[(a - 0x4000) ^ 1];
    if (a >= 0x2000 && a <= 0x2FFF) {
        // The chip is brought up to the MCU's present time first, so the register shows its state
        // at this moment. Even addresses give the low byte and odd ones the high byte.
        chip_sync(mcu_time());
        if (!chip_ok)
            return 0;
        const uint16_t v = k617_read(&chip, (a - 0x2000) / 2);
        return static_cast<uint8_t>((a & 1) ? v >> 8 : v);
    }
    if (a >= 0x80 && a <= 0x3FF)
        return iram[a - 0x80];
    return 0;
}

void bus_w(void*, uint32_t a, uint8_t v)
{
    if ((a >= 0x200000 && a <= 0x27FFFF) || (a >= 0xC000 && a <= 0xFFFF))
        return;
    if (a >= 0x4000 && a <= 0xBFFF) {
        // The note is made before the store, while shared memory still holds the old byte.
        if ((a == 0xBD00 || a == 0xBD01) && g_hx40_mbox)
            hx40_mbox_note(rr_frame, a, v);
        g_hx40.shared[(a - 0x4000) ^ 1] = v;
        return;
    }
    if (a >= 0x2000 && a <= 0x2FFF) {
        const uint32_t off = a - 0x2000;
        k617sh[off] = v;
        if (k617log) {
            const bool odd = (a & 1) != 0;
            // Each byte is logged as seconds, word address, value in its half of the word, and a
            // mask of that half.
            std::fprintf(k617log, "%.9f %x %x %x\n", static_cast<double>(mcu_time()) / static_cast<double>(MCU_HZ),
                         static_cast<unsigned>(a & 0xFFE), odd ? static_cast<unsigned>(v) << 8 : v,
                         odd ? 0xFF00u : 0xFFu);
        }
        // The chip is written a word at a time, on the odd byte. Example: 0x34 to 0x2010 is only
        // kept; 0x12 to 0x2011 then writes 0x1234 to word 8. An even byte alone changes nothing in
        // the chip.
        if (a & 1) {
            chip_sync(mcu_time());
            if (chip_ok)
                k617_write(&chip, off / 2, static_cast<uint16_t>((v << 8) | k617sh[off - 1]), 0xFFFF);
        }
        return;
    }
    if (a >= 0x80 && a <= 0x3FF)
        iram[a - 0x80] = v;
}

// Bits whose direction bit is 1 return the output latch in current; the others return the pins.
uint8_t port_r(void*, uint8_t sfr, uint8_t current)
{
    const uint8_t dir = cpu.sfr[sfr == 0x0A ? 0x0C : sfr == 0x0B ? 0x0D : 0x10];
    uint8_t in = 0;
    if (sfr == 0x0A)
        in = iocontrol;
    else if (sfr == 0x0B) {
        // Buttons read 0 when pressed, and bits outside input_mask read 0. Bit 0x08 of iocontrol
        // picks the half: with pressed = 0x0001 and a mask of 0xFFFF, the low half reads 0xFE and
        // the high half 0xFF.
        const uint16_t low_active = static_cast<uint16_t>(~pressed & desc().input_mask);
        in = static_cast<uint8_t>((iocontrol & 0x08) ? low_active : low_active >> 8);
    }
    return static_cast<uint8_t>((current & dir) | (in & ~dir));
}

void port_w(void*, uint8_t sfr, uint8_t v)
{
    switch (sfr) {
    case 0x0B:
        outdata = v;
        break;
    case 0x0A: {
        // A rising edge on bit 0x20 or 0x40 copies outdata to an output byte, so the data must be
        // written to 0x0B first. Holding the bit high does not copy again.
        const uint8_t rising = static_cast<uint8_t>(v & ~iocontrol);
        if (rising & 0x20)
            outputs[0] = outdata;
        if (rising & 0x40)
            outputs[1] = outdata;
        iocontrol = v;
        break;
    }
    case 0x32:
        hx40_input_motor(v);
        break;
    default:
        break;
    }
}

// With partial set, a file shorter than length is accepted if it gave at least one byte; the rest
// of the buffer keeps the zeros it was allocated with.
bool slurp_part(const char* dir, const char* name, uint8_t* buf, uint32_t length, bool partial)
{
    const std::string path = std::string(dir) + "/" + name;
    size_t got = 0;
    // Names that do not fit the path limit are refused, never cut short.
    if (path.size() < 1024) {
        if (FILE* f = plat_fopen(path.c_str(), "rb")) {
            while (got < length) {
                const size_t k = std::fread(buf + got, 1, length - got, f);
                if (k == 0)
                    break;
                got += k;
            }
            std::fclose(f);
        }
    }
    if (got == length || (partial && got > 0))
        return true;
    std::fprintf(stderr, "[SND] cannot read %s\n", path.c_str());
    return false;
}

// One sample-ROM part at its offset, never past the end of the sample memory.
bool load_wave(const char* dir, const char* name, uint32_t offset)
{
    const uint32_t size = desc().wave_size;
    if (offset >= size) {
        std::fprintf(stderr, "[SND] cannot read %s/%s\n", dir, name);
        return false;
    }
    const uint32_t room = size - offset;
    return slurp_part(dir, name, wave.get() + offset, room < WAVE_PART ? room : WAVE_PART, true);
}

void open_captures()
{
    if (const char* path = env("AUDIODUMP")) {
        dump = plat_fopen(path, "wb");
        if (dump) {
            dump_path = path;
            // Reserves the first 44 bytes, so that samples can be appended while the count is
            // still unknown.
            uint8_t h[44];
            wav_header(h, 0);
            std::fwrite(h, 1, sizeof h, dump);
            std::fprintf(stderr, "[SND] dumping the front pair to %s\n", path);
        }
    }
    if (const char* path = env("K617LOG")) {
        k617log = plat_fopen(path, "wb");
        if (k617log) {
            // The stream uses this buffer until it is closed, so it may be freed only after
            // fclose. If the allocation fails, the log keeps its default buffering.
            k617log_buf.reset(new (std::nothrow) char[1 << 20]);
            if (k617log_buf)
                std::setvbuf(k617log, k617log_buf.get(), _IOFBF, 1 << 20);
            std::fprintf(k617log, "# ours: time = MCU cycles / %llu\n", static_cast<unsigned long long>(MCU_HZ));
        }
    }
    if (env("MCUTRAP"))
        cpu.stray_watch = 1;
    if (const char* v = env("SNDPHASE")) {
        // A phase that is not a number, or so large that the cycle offset
        // cannot be held, keeps the default.
        const double p = std::atof(v);
        if (std::isfinite(p) && std::fabs(p) <= 1e9)
            want_phase = p;
        else
            std::fprintf(stderr, "[SND] %s=%s ignored: not a line count\n", env_name("SNDPHASE").c_str(), v);
    }
}

void set_inputs(uint16_t buttons, int32_t a0, int32_t a1, int32_t a2)
{
    pressed = buttons;
    const int32_t ch[3] = {0, desc().analog_channel_1, desc().analog_channel_2};
    const int32_t val[3] = {a0, a1, a2};
    for (int i = 0; i < 3; i++) {
        // A channel number outside 0 to 7 leaves that value unused.
        if (ch[i] < 0 || ch[i] > 7)
            continue;
        // Ten bits are kept without clamping: 1,024 becomes 0 and -1 becomes 1,023.
        adc[ch[i]] = static_cast<uint16_t>(val[i] & 0x3FF);
        cpu.adc_in[ch[i]] = adc[ch[i]];
    }
}

void reset_release()
{
    // Sound up to the release belongs to the time before it, so the chip catches up before the
    // MCU's clock takes over.
    chip_sync(grid);
    m37710_reset(&cpu);
    running = true;
    base = grid;
    m37710_irq(&cpu, 16);
    m37710_irq(&cpu, 20);
    pin_shift = 0;
    // Places the release want_phase lines into an interrupt frame: 97 lines are 50,531 cycles, so
    // the frame starts about that long before grid and its line-240 interrupt follows some 143
    // lines after it. A negative phase leaves the shift at 0.
    if (want_phase >= 0)
        pin_shift = static_cast<int64_t>(grid % FRAME_CYCLES) -
                    static_cast<int64_t>(std::trunc(want_phase * static_cast<double>(FRAME_CYCLES) / 525.0));
    // The first interrupt still ahead: estimate from the line rate, then settle exactly.
    const double lines = (static_cast<double>(grid) - static_cast<double>(pin_shift)) * LINE_DEN / LINE_NUM;
    // Interrupts come 262.5 lines apart on average. Starting two early absorbs rounding, and the
    // loops below settle on the first interrupt later than grid without walking through all of
    // board time.
    const double est = std::floor((lines - 480.0) / 262.5);
    pin_n = est > 2.0 ? static_cast<uint64_t>(est) - 2 : 0;
    while (!later(pin_time(pin_n), grid))
        pin_n++;
    while (pin_n > 0 && later(pin_time(pin_n - 1), grid))
        pin_n--;
    std::fprintf(stderr, "[SND] sound CPU out of reset at board cycle %llu, PC=%04X\n",
                 static_cast<unsigned long long>(grid), cpu.pc);
}

}  // namespace

bool hx40_snd_init(const char* rom_dir)
{
    g_hx40_snd_set_run = hx40_snd_set_run;
    const hx40_game& g = desc();
    rom.reset(new (std::nothrow) uint8_t[ROM_SIZE]());
    wave.reset(new (std::nothrow) uint8_t[g.wave_size]());
    if (!rom || !wave) {
        std::fprintf(stderr, "[SND] out of memory for the sound ROMs\n");
        return false;
    }
    if (!slurp_part(rom_dir, g.mcu_rom, rom.get(), ROM_SIZE, false))
        return false;
    // Only the MCU program is required. Without the sample ROMs the MCU still runs, but no chip
    // frames are made and chip reads return 0.
    chip_ok = g.wave_rom_a && load_wave(rom_dir, g.wave_rom_a, g.wave_offset_a);
    if (chip_ok && g.wave_rom_b)
        chip_ok = load_wave(rom_dir, g.wave_rom_b, g.wave_offset_b);
    if (chip_ok) {
        k617_init(&chip, wave.get(), g.wave_size);
        k617_reset(&chip);
    }
    m37710_init(&cpu, bus_r, bus_w, nullptr);
    // The internal RAM has no side effects: the MCU reaches it directly.
    cpu.ram = iram;
    cpu.ram_lo = 0x80;
    cpu.ram_n = sizeof iram;
    cpu.port_read = port_r;
    cpu.port_write = port_w;
    snd_executor_init();
    open_captures();
    ready = true;
    if (hx40_input_rec_hook)
        hx40_input_rec_hook(0, 512, 0, 0);
    set_inputs(0, 512, 0, 0);
    return true;
}

void hx40_snd_set_run(bool run)
{
    // Repeating the present state does nothing, so writing run again does not restart a running
    // MCU.
    if (!ready || run == running)
        return;
    if (env("SNDLOG"))
        std::fprintf(stderr, "[SND] syscon 0x16 <- %d after %llu board cycles\n", run ? 1 : 0,
                     static_cast<unsigned long long>(grid));
    if (run)
        reset_release();
    else
        running = false;
}

void hx40_snd_slice()
{
    if (!ready)
        return;
    // One slice is 17,093.45 cycles. The first advances grid by 17,093 and carries 427,872; the
    // second does the same and carries 855,744; the third reaches 17,094.
    cyc_owed += SLICE_NUM;
    const uint64_t target = grid + cyc_owed / SLICE_DEN;
    cyc_owed %= SLICE_DEN;
    if (running && !cpu.stopped && base + cpu.cycles < target) {
        do {
            raise_due();
            const uint64_t due = pin_time(pin_n);
            // Stops at the next interrupt or the end of the slice, whichever is first, so an
            // interrupt is not raised a whole slice late.
            const uint64_t next = later(due, target) ? target : due;
            snd_spin_fast(&cpu, next - base);
            const uint64_t now = base + cpu.cycles;
            // Short runs of at most 64 bring raise_due round often; when no time is left to next,
            // 1 still moves the loop on.
            const uint64_t k = next == now ? 1 : (next - now < 64 ? next - now : 64);
            snd_run(&cpu, static_cast<int32_t>(k));
        } while (base + cpu.cycles < target && !cpu.stopped);
        if (cpu.stopped) {
            std::fprintf(stderr, "[SND] cannot execute at %06X (op 0x%03X) -- sound halted\n", cpu.fail_addr,
                         cpu.fail_op);
            faulted = true;
            running = false;
            // After a halt board time goes on without the MCU, and later slices keep the chip
            // generating from grid alone.
            grid = target;
            chip_sync(grid);
            return;
        }
    }
    grid = target;
    // The MCU may have run past the slice end, so the chip follows whichever clock is ahead.
    const uint64_t t = mcu_time();
    chip_sync(t > grid ? t : grid);
}

void hx40_snd_poll()
{
    if (!ready || !running || cpu.stopped)
        return;
    // Runs the MCU ahead between slices. The time is not counted twice: the next slice compares
    // base + cpu.cycles with its target and runs only what is left.
    raise_due();
    snd_run(&cpu, 64);
}

void hx40_snd_inputs(uint16_t buttons, int32_t a0, int32_t a1, int32_t a2)
{
    // The recorder hears every input even without a sound MCU: the gun and
    // buttons of a replay must not depend on the sound ROMs.
    if (hx40_input_rec_hook)
        hx40_input_rec_hook(buttons, a0, a1, a2);
    if (g_hx40_game)
        set_inputs(buttons, a0, a1, a2);
}

uint16_t hx40_snd_outputs() { return static_cast<uint16_t>(outputs[0] | outputs[1] << 8); }

// Gates only the push to the audio output; the chip and the captures go on.
void hx40_snd_set_output(int on) { out_live = on != 0; }

bool hx40_snd_faulted() { return faulted; }

int hx40_snd_debug(char* buf, size_t size)
{
    if (!ready)
        return std::snprintf(buf, size, "snd: none");
    const hx40_game& g = desc();
    auto ad = [](int32_t ch) { return ch >= 0 && ch <= 7 ? adc[ch] : 0u; };
    return std::snprintf(buf, size,
                         "snd: run %d fault %d pc %02X%04X irqs %llu cycles %llu ps %04X out %04X in %04X ad "
                         "%03X/%03X/%03X",
                         running ? 1 : 0, faulted ? 1 : 0, cpu.pg, cpu.pc,
                         static_cast<unsigned long long>(cpu.irqs_taken), static_cast<unsigned long long>(cpu.cycles),
                         cpu.ps, hx40_snd_outputs(), static_cast<uint16_t>(~pressed & g.input_mask), ad(0),
                         ad(g.analog_channel_1), ad(g.analog_channel_2));
}

void hx40_snd_close()
{
    if (dump) {
        uint8_t h[44];
        wav_header(h, dump_frames);
        bool ok = std::fseek(dump, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, dump) == sizeof h;
        // fclose flushes buffered data and can fail, so its result counts too; it stands first in
        // the expression so that the file is closed even after an earlier failure.
        ok = std::fclose(dump) == 0 && ok;
        dump = nullptr;
        if (ok)
            std::fprintf(stderr, "[SND] wrote %u samples (%.1f s)\n", dump_frames, dump_frames / 85333.0);
        else
            std::fprintf(stderr, "[SND] cannot write %s: the capture is incomplete\n", dump_path.c_str());
    }
    if (k617log) {
        std::fclose(k617log);
        k617log = nullptr;
        k617log_buf.reset();
    }
}

hx40_snd_probe hx40_snd_probe_now()
{
    hx40_snd_probe p{};
    p.ready = ready;
    p.running = running;
    p.faulted = faulted;
    p.chip_ok = chip_ok;
    p.grid = grid;
    p.base = base;
    p.cyc_owed = cyc_owed;
    p.pin_shift = pin_shift;
    p.pin_n = pin_n;
    p.chip_done = chip_done;
    p.pressed = pressed;
    std::memcpy(p.adc, adc, sizeof adc);
    p.iocontrol = iocontrol;
    p.outdata = outdata;
    p.dump_frames = dump_frames;
    return p;
}

m37710_cpu* hx40_snd_cpu() { return &cpu; }
k617_chip* hx40_snd_chip() { return &chip; }
// These wrappers pass null because the handlers ignore their context argument.
uint8_t hx40_snd_bus_read(uint32_t addr) { return bus_r(nullptr, addr); }
void hx40_snd_bus_write(uint32_t addr, uint8_t value) { bus_w(nullptr, addr, value); }
uint8_t hx40_snd_port_read(uint8_t sfr, uint8_t current) { return port_r(nullptr, sfr, current); }
void hx40_snd_port_write(uint8_t sfr, uint8_t value) { port_w(nullptr, sfr, value); }
uint64_t hx40_snd_line_time(uint64_t n) { return pin_time(n); }

void hx40_snd_test_reset()
{
    // Captures are closed first, while the frame count and path their final header and message
    // need are still there.
    hx40_snd_close();
    rom.reset();
    wave.reset();
    chip_ok = ready = running = faulted = out_live = dump_full = false;
    dump_path.clear();
    grid = base = cyc_owed = pin_n = chip_done = 0;
    pin_shift = 0;
    want_phase = 97.0;
    pressed = 0;
    std::memset(adc, 0, sizeof adc);
    adc[0] = 512;
    outputs[0] = outputs[1] = 0;
    iocontrol = outdata = 0;
    std::memset(iram, 0, sizeof iram);
    std::memset(k617sh, 0, sizeof k617sh);
    dump_frames = 0;
    dump_limit = DUMP_MAX_FRAMES;
    std::memset(&cpu, 0, sizeof cpu);
    std::memset(&chip, 0, sizeof chip);
}

// Capped at DUMP_MAX_FRAMES, so a test cannot push the header's 32-bit sizes past their range.
void hx40_snd_test_dump_limit(uint32_t frames) { dump_limit = frames < DUMP_MAX_FRAMES ? frames : DUMP_MAX_FRAMES; }
