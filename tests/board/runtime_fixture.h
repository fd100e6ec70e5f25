// Shared set-up of the runtime tests: a cleared runtime and board, a guest
// call made the way a call site makes it, and exact-text matching of the
// death tests' standard error.
#pragma once
#include "board/hx40_state.h"
#include "board/rr_regs.h"
#include "board/rr_runtime.h"
#include "tests/synth/synth.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

constexpr uint32_t k_stack_top = 0xE40000; // the reset A7 of the synthetic program
constexpr uint32_t k_sentinel = 0xFFFFFFFEu;
constexpr uint32_t k_marker = 0xFFFFFFFFu;

// A cleared register file, board state and runtime, as at power-on.
inline void runtime_clear()
{
    std::memset(&R, 0, sizeof R);
    std::memset(&g_hx40, 0, sizeof g_hx40);
    rr_shadow_load(0, -1, 0);
    rr_next_fn = nullptr;
    rr_budget = 0;
    rr_frame = 0;
    rr_in_irq = 0;
    std::memset(rr_n_irq, 0, sizeof rr_n_irq);
    rr_n_traps = rr_n_div0 = rr_ncalls = 0;
    rr_native_depth = 0;
    rd_stop_on = rd_quiet = 0;
}

// The runtime tests' start: cleared, a large budget, the synthetic unit's
// stand-in scheduler at its defaults and the reset A7.
inline void runtime_reset()
{
    runtime_clear();
    rr_budget = 1000000;
    synth_cfg() = synth_config{};
    synth_tick_calls = 0;
    synth_tick_budget = 1000000;
    synth_tick_hook = nullptr;
    synth_sp_lo = synth_sp_hi = 0;
    rr_set_al(7, k_stack_top);
}

// The reset sentinel, as the harness pushes it.
inline void push_sentinel() { rr_call_push(k_sentinel); }

// A frame for a call whose return address ret is at sp.
inline int push_frame_at(uint32_t ret, uint32_t sp)
{
    rr_set_al(7, sp);
    return rr_call_push(ret);
}

// A guest call of fn at pc from a call site outside the program: the return
// address on the guest stack, a frame, the nested call. Gives rr_after_call's
// result (0: the callee's RTS came back here).
inline int guest_call(rr_fn fn, uint32_t pc, uint32_t ret = 0xF000)
{
    uint32_t sp = rr_al(7) - 4u;
    rr_set_al(7, sp);
    rr_write(sp, 4, ret);
    int f = rr_call_push(ret);
    rr_run(fn, pc);
    return rr_after_call(f);
}

// The autovector of level l, read by interrupt entry from VBR + 0x60 + 4 l.
inline void set_vector(uint32_t vbr, int l, uint32_t handler)
{
    rr_st32(R.vbr, vbr);
    uint32_t a = vbr + 0x60u + 4u * uint32_t(l);
    g_hx40.rom[a] = uint8_t(handler >> 24);
    g_hx40.rom[a + 1] = uint8_t(handler >> 16);
    g_hx40.rom[a + 2] = uint8_t(handler >> 8);
    g_hx40.rom[a + 3] = uint8_t(handler);
}

// A regular expression that matches exactly the given text.
inline std::string exactly(const std::string& text)
{
    std::string re = "^";
    for (char c : text) {
        if (std::strchr(".[]{}()*+?^$|\\", c))
            re += '\\';
        re += c;
    }
    return re + "$";
}
