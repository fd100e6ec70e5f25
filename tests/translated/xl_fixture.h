// Test support for the translated guest programs: a flat bus with an access
// log, a programmable tick, a guest-call driver and a case-table runner.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>
#include "board/rr_regs.h"
#include "board/rr_runtime.h"
#include "translated/rr_tables.h"
#include "t68_syms.h"

struct xl_access {
    char kind;  // 'R' or 'W'
    uint32_t addr;
    int32_t size;
    uint32_t value;
    bool operator==(const xl_access&) const = default;
};

extern std::vector<uint8_t> g_mem;  // 16 MiB guest space
extern std::vector<xl_access> g_log;
extern bool g_logging;
extern void (*g_bus_hook)(const xl_access&);  // sees R at each access

// Tick stub: each call sets rr_budget to g_tick_budget; every g_irq_every-th
// call is a frame end that delivers interrupts through g_irq_level.
extern int32_t g_tick_budget;
extern int32_t g_tick_calls;
extern std::vector<int32_t> g_tick_left;  // rr_budget on entry to each tick
extern int32_t g_irq_every;
extern int (*g_irq_level)();
// Called at the end of every tick when set (cleared by xl_reset).
extern void (*g_tick_hook)();
extern void (*g_tick_begin)();  // sees R and rr_budget as each tick begins

// Fresh state: image reloaded, RAM cleared, R cleared with A7 in work RAM,
// shadow stack emptied, counters and log cleared, budget 1,000,000.
void xl_reset();

// Switches the translated code's inline ROM and work-RAM path onto g_mem (the
// board's arrangement) or off, so that every access is a logged bus call.
// xl_reset switches it off.
void xl_inline_bus(bool on);

uint32_t m_rd(uint32_t a, int sz);
void m_wr(uint32_t a, int sz, uint32_t v);

// Runs the routine at addr as a guest call from a sentinel return address;
// expects the callee's RTS to match. Returns the budget spent.
int32_t xl_call(uint32_t addr);
constexpr uint32_t k_ret_sentinel = 0x00000F00u;

// Table case: setup and expectations in the form
//   "D0=0x12 A1=0x100 X=1 M2[0xE00000]=0x8000"  (registers, flags, memory)
struct xl_case {
    const char* name;
    uint32_t routine;
    std::string in;
    std::string out;
    std::string bus = "";  // expected log "R2@0xE00000 W2@0xE00000=0x7FFF", empty: not checked
};
// Runs one case; returns an empty string on success, else what differed.
std::string xl_run_case(const xl_case& c);
void PrintTo(const xl_case& c, std::ostream* os);

// Captured standard error of a block, for trap texts.
struct xl_stderr_capture {
    xl_stderr_capture();
    ~xl_stderr_capture();
    std::string text();
  private:
    int saved_ = -1;
    std::string path_;
};
