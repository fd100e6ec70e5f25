/*
 * Emulates enough of a guest board to run translated routines one at a time and check their
 * effects. Guest memory is one flat array; rr_read and rr_write go through it and can log
 * accesses, while rr_tick hands out budget and, when asked, interrupts. xl_run_case ties this
 * together: it resets the state, applies a parsed setup, makes the guest call through xl_call,
 * then compares registers, listed memory and, if given, the bus log. The state is global, and
 * xl_reset clears hooks and tick settings, so install them after it.
 */
#include "xl_fixture.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

std::vector<uint8_t> g_mem(0x1000000);
std::vector<xl_access> g_log;
bool g_logging = false;
void (*g_bus_hook)(const xl_access&) = nullptr;

int32_t g_tick_budget = 1000;
int32_t g_tick_calls = 0;
std::vector<int32_t> g_tick_left;
int32_t g_irq_every = 0;
int (*g_irq_level)() = nullptr;
void (*g_tick_hook)() = nullptr;
void (*g_tick_begin)() = nullptr;

namespace {
std::vector<uint8_t>& image()
{
    // Loaded once and kept apart from g_mem, so xl_reset can undo guest writes to the low 4 MiB
    // without reading the file again. A file shorter than 0x400000 bytes fails the read and
    // aborts.
    static std::vector<uint8_t> img = [] {
        std::ifstream f(QF_T68_IMAGE, std::ios::binary);
        std::vector<uint8_t> v(0x400000);
        if (!f.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size()))) {
            std::fprintf(stderr, "test image %s missing\n", QF_T68_IMAGE);
            std::abort();
        }
        return v;
    }();
    return img;
}
}  // namespace

uint32_t m_rd(uint32_t a, int sz)
{
    uint32_t v = 0;
    // Big-endian: bytes 0x12, 0x34 with size 2 give 0x1234. Masking each byte address to 24 bits
    // wraps at the top of guest space and keeps the index inside g_mem.
    for (int i = 0; i < sz; ++i) v = (v << 8) | g_mem[(a + uint32_t(i)) & 0xFFFFFFu];
    return v;
}

void m_wr(uint32_t a, int sz, uint32_t v)
{
    // Works back from the last byte: size 2 with 0x1234 stores 0x34 at a + 1, then 0x12 at a.
    for (int i = sz - 1; i >= 0; --i, v >>= 8) g_mem[(a + uint32_t(i)) & 0xFFFFFFu] = uint8_t(v);
}

uint32_t rr_read(uint32_t address, int32_t size)
{
    uint32_t v = m_rd(address, size);
    xl_access acc{'R', address & 0xFFFFFFu, size, v};
    if (g_bus_hook) g_bus_hook(acc);
    if (g_logging) g_log.push_back(acc);
    return v;
}

void rr_write(uint32_t address, int32_t size, uint32_t value)
{
    uint32_t m = size == 1 ? 0xFFu : size == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    xl_access acc{'W', address & 0xFFFFFFu, size, value & m};
    // The hook runs before m_wr, so it still sees the old memory contents.
    if (g_bus_hook) g_bus_hook(acc);
    if (g_logging) g_log.push_back(acc);
    m_wr(address, size, value);
}

void rr_tick()
{
    if (g_tick_begin) g_tick_begin();
    g_tick_left.push_back(rr_budget);
    g_tick_calls++;
    // Inside a handler with a raised mask the board gives only a budget.
    if (rr_in_irq > 0 && R.ipl != 0) {
        // Returning here skips interrupt delivery and g_tick_hook, though the call has already
        // been counted and its leftover budget recorded.
        rr_budget = 1000;
        return;
    }
    rr_budget = g_tick_budget;
    // With g_irq_every at 3, calls 3, 6 and 9 reach delivery. The budget is refilled first, so
    // handlers start on a fresh slice.
    if (g_irq_every > 0 && g_tick_calls % g_irq_every == 0 && g_irq_level) rr_deliver_irqs(g_irq_level);
    if (g_tick_hook) g_tick_hook();
}

void xl_inline_bus(bool on)
{
    // Static because rr_mem keeps this address after the function returns.
    static const uint32_t no_watch = 0xFFFFFFFFu;
    rr_mem = on ? rr_mem_view{g_mem.data(), g_mem.data() + rr_wram_base, &no_watch} : rr_mem_view{nullptr, nullptr, &no_watch};
}

void xl_reset()
{
    xl_inline_bus(false);
    std::memcpy(g_mem.data(), image().data(), image().size());
    std::memset(g_mem.data() + 0x400000, 0, g_mem.size() - 0x400000);
    std::memset(&R, 0, sizeof R);
    rr_st32(R.a[7], 0xE3F000u);
    R.s = 1;
    R.ipl = 7;
    rr_store_sr();
    rr_shadow_load(0, -1, 0);
    rr_in_irq = 0;
    rr_n_traps = 0;
    rr_n_div0 = 0;
    rr_budget = 1000000;
    g_log.clear();
    g_logging = false;
    g_bus_hook = nullptr;
    g_tick_budget = 1000;
    g_tick_calls = 0;
    g_tick_left.clear();
    g_irq_every = 0;
    g_irq_level = nullptr;
    g_tick_hook = nullptr;
    g_tick_begin = nullptr;
    rr_next_fn = nullptr;
}

int32_t xl_call(uint32_t addr)
{
    bool logging = g_logging;
    g_logging = false;
    uint32_t sp = rr_al(7) - 4u;
    rr_set_al(7, sp);
    // Leaves the return address where a JSR would, for the routine's RTS to pop. m_wr bypasses
    // rr_write, so neither the log nor the bus hook sees this store.
    m_wr(sp, 4, k_ret_sentinel);
    int f = rr_call_push(k_ret_sentinel);
    g_logging = logging;
    rr_fn fn = rd_lifted_entry(addr);
    if (!fn) {
        std::fprintf(stderr, "no routine at %06X\n", addr);
        std::abort();
    }
    int32_t before = rr_budget;
    rr_run(fn, addr);
    int32_t spent = before - rr_budget;
    g_logging = false;
    int e = rr_after_call(f);
    if (e != 0 || rr_ret_to != k_ret_sentinel) {
        std::fprintf(stderr, "routine at %06X did not return to its caller\n", addr);
        std::abort();
    }
    g_logging = logging;
    return spent;
}

namespace {

struct field {
    std::string key;  // D0..D7, A0..A7, X N Z V C, S T IPL, VBR USP SR, M1/M2/M4
    uint32_t addr = 0;
    uint32_t value = 0;
};

std::vector<field> parse(const char* s)
{
    std::vector<field> out;
    std::istringstream in(s);
    std::string w;
    while (in >> w) {
        size_t eq = w.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "bad case field %s\n", w.c_str());
            std::abort();
        }
        field f;
        std::string k = w.substr(0, eq);
        // Base 0 lets a case write 0x12 or 18 for the same value.
        f.value = uint32_t(std::strtoul(w.c_str() + eq + 1, nullptr, 0));
        size_t br = k.find('[');
        // M2[0xE00000]=0x8000 becomes key M2, addr 0xE00000 and value 0x8000; strtoul stops at the
        // closing bracket.
        if (br != std::string::npos) {
            f.addr = uint32_t(std::strtoul(k.c_str() + br + 1, nullptr, 0));
            k = k.substr(0, br);
        }
        f.key = k;
        out.push_back(f);
    }
    return out;
}

uint8_t* flag(const std::string& k)
{
    if (k == "X") return &R.x;
    if (k == "N") return &R.n;
    if (k == "Z") return &R.z;
    if (k == "V") return &R.v;
    if (k == "C") return &R.c;
    if (k == "S") return &R.s;
    if (k == "T") return &R.t;
    if (k == "IPL") return &R.ipl;
    return nullptr;
}

uint8_t* reg(const std::string& k)
{
    if (k.size() == 2 && k[0] == 'D' && k[1] >= '0' && k[1] <= '7') return R.d[k[1] - '0'];
    if (k.size() == 2 && k[0] == 'A' && k[1] >= '0' && k[1] <= '7') return R.a[k[1] - '0'];
    if (k == "VBR") return R.vbr;
    if (k == "USP") return R.usp;
    if (k == "CACR") return R.cacr;
    return nullptr;
}

void apply(const std::vector<field>& fs)
{
    for (auto& f : fs) {
        // Flags are separate bytes in R, so an SR field changes only R.sr and leaves them alone.
        if (uint8_t* p = flag(f.key)) *p = uint8_t(f.value);
        else if (uint8_t* r = reg(f.key)) rr_st32(r, f.value);
        else if (f.key == "SR") rr_st16(R.sr, uint16_t(f.value));
        else if (f.key[0] == 'M') m_wr(f.addr, f.key[1] - '0', f.value);
    }
}

std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

// The log without the pop of the driver's return address.
std::string log_text(const std::vector<xl_access>& log, uint32_t ret_slot)
{
    std::string s;
    for (auto& a : log) {
        // Matching slot, size and sentinel together keeps the routine's other stack reads in the
        // log.
        if (a.kind == 'R' && a.size == 4 && a.addr == ret_slot && a.value == k_ret_sentinel) continue;
        if (!s.empty()) s += " ";
        s.append(1, a.kind).append(std::to_string(a.size)).append("@").append(hex(a.addr));
        if (a.kind == 'W') s.append("=").append(hex(a.value));
    }
    return s;
}

}  // namespace

std::string xl_run_case(const xl_case& c)
{
    xl_reset();
    apply(parse(c.in.c_str()));
    // Taken after the setup, so any register the case does not list in its expectations must come
    // back unchanged.
    rr_regs before = R;
    uint32_t ret_slot = (rr_al(7) - 4u) & 0xFFFFFFu;
    std::vector<field> want = parse(c.out.c_str());
    g_logging = true;
    xl_call(c.routine);
    g_logging = false;
    rr_regs expect = before;
    std::memcpy(expect.pc, R.pc, 4);  // every RTS writes it
    std::string diff;
    for (auto& f : want) {
        uint8_t* base = reinterpret_cast<uint8_t*>(&R);
        uint8_t* ebase = reinterpret_cast<uint8_t*>(&expect);
        // flag and reg return pointers into R; the same byte offset finds the matching field in
        // expect.
        if (uint8_t* p = flag(f.key)) ebase[p - base] = uint8_t(f.value);
        else if (uint8_t* r = reg(f.key)) rr_st32(ebase + (r - base), f.value);
        else if (f.key == "SR") rr_st16(expect.sr, uint16_t(f.value));
        else if (f.key[0] == 'M') {
            int sz = f.key[1] - '0';
            if (m_rd(f.addr, sz) != f.value)
                diff += " M" + std::to_string(sz) + "[" + hex(f.addr) + "]=" + hex(m_rd(f.addr, sz)) + " want " + hex(f.value);
        }
    }
    for (int i = 0; i < 8; ++i) {
        if (rr_ld32(R.d[i]) != rr_ld32(expect.d[i]))
            diff += " D" + std::to_string(i) + "=" + hex(rr_ld32(R.d[i])) + " want " + hex(rr_ld32(expect.d[i]));
        if (rr_ld32(R.a[i]) != rr_ld32(expect.a[i]))
            diff += " A" + std::to_string(i) + "=" + hex(rr_ld32(R.a[i])) + " want " + hex(rr_ld32(expect.a[i]));
    }
    const char* names[] = {"T", "S", "IPL", "X", "N", "Z", "V", "C"};
    // Indexing from t relies on rr_regs holding these eight flag bytes side by side in the order
    // of names.
    uint8_t* got = &R.t;
    uint8_t* exp = &expect.t;
    for (int i = 0; i < 8; ++i)
        if (got[i] != exp[i]) diff += std::string(" ") + names[i] + "=" + std::to_string(got[i]) + " want " + std::to_string(exp[i]);
    if (rr_ld16(R.sr) != rr_ld16(expect.sr)) diff += " SR=" + hex(rr_ld16(R.sr)) + " want " + hex(rr_ld16(expect.sr));
    if (std::memcmp(R.vbr, expect.vbr, 12) != 0) diff += " control registers changed";
    if (!c.bus.empty()) {
        std::string g = log_text(g_log, ret_slot);
        if (g != c.bus) diff += " bus [" + g + "] want [" + c.bus + "]";
    }
    return diff;
}

xl_stderr_capture::xl_stderr_capture()
{
    char tmpl[] = "/tmp/xl_err_XXXXXX";
    int fd = mkstemp(tmpl);
    path_ = tmpl;
    // Text buffered earlier must go to the old stderr before descriptor 2 is redirected.
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(fd, 2);
    // Descriptor 2 now keeps the file open, so the original one is no longer needed.
    close(fd);
}

xl_stderr_capture::~xl_stderr_capture()
{
    // Flushing before the restore sends pending text to the temporary file instead of the real
    // stderr.
    std::fflush(stderr);
    if (saved_ >= 0) {
        dup2(saved_, 2);
        close(saved_);
    }
    unlink(path_.c_str());
}

std::string xl_stderr_capture::text()
{
    std::fflush(stderr);
    // Opens the file afresh by path, so each call returns everything captured so far.
    std::ifstream f(path_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void PrintTo(const xl_case& c, std::ostream* os) { *os << c.name; }
