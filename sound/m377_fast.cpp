// The step's handler table: one handler for every opcode, width state and
// accumulator select, each the instruction's body decoded ahead followed by
// the dispatch of the next instruction.
#include "sound/m377_fast.h"

#include <utility>

#include "sound/m377_fast_impl.h"

namespace {

using namespace m377_fast_detail;

// The instruction, then the next ones while the chain holds. Each handler
// dispatches its successor itself (as a sibling call where the compiler makes
// one), so that every instruction has its own indirect branch to predict.
template <int Op, int W, int B>
void handler(m37710_cpu* c, const uint8_t* bytes, const m377_chain* chain, int depth) {
    execute<Op, W, B>(c, bytes);
    next(c, chain, depth);
}

template <std::size_t... I>
constexpr m377_fast_table make(std::index_sequence<I...>) {
    return {{&handler<static_cast<int>(I & 0xFF), static_cast<int>(I >> 9), static_cast<int>((I >> 8) & 1)>...}};
}

}  // namespace

extern const m377_fast_table g_m377_fast = make(std::make_index_sequence<4 * 2 * 256>{});

void m377_dispatch(m37710_cpu* cpu, const m377_chain* chain, int depth) { dispatch(cpu, chain, depth); }

bool m377_fast_is_reference(uint8_t opcode) { return !decoded_ahead(opcode); }
