// The cells that the translated routines, the scheduler and the harness share
// with the runtime, the empty debugger interface and the exit funnel. Kept apart
// from the lookups so that code needing only the cells links without the
// dispatch tables.
#include "board/rr_regs.h"
#include "board/rr_runtime.h"

#include <cstdio>
#include <cstdlib>

rr_regs R;

namespace {
const uint32_t k_no_watch = 0xFFFFFFFFu;
}
rr_mem_view rr_mem = {nullptr, nullptr, &k_no_watch};

rr_fn rr_next_fn = nullptr;
uint32_t rr_next_pc = 0;
int32_t rr_hops = 0;

int32_t rr_budget = 0;
uint32_t rr_ret_to = 0;
uint32_t rr_frame = 0;

int32_t rr_in_irq = 0;
uint32_t rr_n_irq[8] = {};
uint32_t rr_n_traps = 0;
uint32_t rr_n_div0 = 0;
uint32_t rr_ncalls = 0;
int32_t rr_native_depth = 0;

int32_t rd_on = 0, rd_stop_on = 0, rd_poll_rec = 0, rd_quiet = 0, rd_cov_on = 0;

int rd_hook(uint32_t) { return 0; }
int rd_jump_stop(uint32_t, uint32_t) { return 0; }
void rd_poll_snap() {}
void rd_budget_out() {}
void rd_cov_ins() {}
int lift_env_init() { return 0; }
int lift_env_active() { return 0; }

void hx40_exit(int code)
{
    std::fflush(nullptr);
    std::exit(code);
}
