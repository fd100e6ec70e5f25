// Guest interrupt delivery, entry and exit.
#include "tests/board/runtime_fixture.h"

#include <vector>

namespace {

// Pending levels, highest last; the scrambling handler's acknowledgment
// removes the one it serves.
std::vector<int> pending;
bool acks = false;

struct entry_seen {
    uint8_t s, ipl;
    uint16_t sr;
    int32_t in_irq, depth;
};
std::vector<entry_seen> entries;

int level() { return pending.empty() ? 0 : pending.back(); }

void on_ack()
{
    entries.push_back({R.s, R.ipl, rr_ld16(R.sr), rr_in_irq, rr_shadow_depth()});
    if (acks && !pending.empty())
        pending.pop_back();
}

class RuntimeIrq : public ::testing::Test {
protected:
    void SetUp() override
    {
        runtime_reset();
        pending.clear();
        entries.clear();
        acks = false;
        synth_cfg().ack = on_ack;
        for (int l = 1; l <= 7; l++)
            set_vector(0x2000, l, 0x15000);
        push_sentinel();
    }
};

TEST_F(RuntimeIrq, DeliveryTable)
{
    struct row {
        const char* name;
        std::vector<int> pending;
        uint8_t mask;
        bool acks;
        int32_t in_irq;
        std::vector<int> served; // levels, in order
    };
    const row rows[] = {
        {"not acknowledged: one run, then its level is still reported", {3}, 2, false, 0, {3}},
        {"at the mask: nothing", {3}, 3, false, 0, {}},
        {"level 7 at mask 7", {7}, 7, false, 0, {7}},
        {"five handlers active: nothing", {4}, 0, false, 5, {}},
        {"four handlers active: one more", {4}, 0, false, 4, {4}},
        {"acknowledged: the next pending level is served too", {3, 5}, 2, true, 0, {5, 3}},
        {"acknowledged: the next one is at the mask", {2, 5}, 2, true, 0, {5}},
        {"nothing pending", {}, 0, true, 0, {}},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        SetUp();
        pending = w.pending;
        acks = w.acks;
        R.ipl = w.mask;
        rr_in_irq = w.in_irq;
        rr_deliver_irqs(level);
        ASSERT_EQ(entries.size(), w.served.size());
        uint32_t want_counts[8] = {};
        for (size_t i = 0; i < entries.size(); i++) {
            EXPECT_EQ(entries[i].ipl, w.served[i]) << i;
            EXPECT_EQ(entries[i].in_irq, w.in_irq + 1) << i;
            want_counts[w.served[i]]++;
        }
        for (int l = 0; l < 8; l++)
            EXPECT_EQ(rr_n_irq[l], want_counts[l]) << l;
        EXPECT_EQ(rr_in_irq, w.in_irq);
        EXPECT_EQ(R.ipl, w.mask);
        EXPECT_EQ(rr_shadow_depth(), 1);
        EXPECT_EQ(rr_shadow_target(), -1);
        EXPECT_EQ(rr_native_depth, 1);
    }
}

// The handler sets T, clears S and the mask and flips every condition code;
// the exit restores all eight bytes and packs sr from them.
TEST_F(RuntimeIrq, StatusRestoredExactly)
{
    const uint8_t starts[][8] = {
        // t  s  ipl x  n  z  v  c
        {0, 1, 0, 0, 0, 0, 0, 0},
        {1, 0, 3, 1, 0, 1, 0, 1},
        {0, 1, 6, 1, 1, 1, 1, 1},
    };
    for (const auto& st : starts) {
        SetUp();
        R.t = st[0], R.s = st[1], R.ipl = st[2], R.x = st[3], R.n = st[4], R.z = st[5], R.v = st[6], R.c = st[7];
        rr_st16(R.sr, 0xDEAD);
        rr_irq_enter(7);
        ASSERT_EQ(entries.size(), 1u);
        // Entry: S set, mask 7, T and the codes as they were.
        uint16_t codes = uint16_t((st[3] << 4) | (st[4] << 3) | (st[5] << 2) | (st[6] << 1) | st[7]);
        EXPECT_EQ(entries[0].s, 1);
        EXPECT_EQ(entries[0].ipl, 7);
        EXPECT_EQ(entries[0].sr, uint16_t((st[0] ? 0x8000 : 0) | 0x2000 | 0x700 | codes));
        EXPECT_EQ(entries[0].depth, 2);
        const uint8_t now[8] = {R.t, R.s, R.ipl, R.x, R.n, R.z, R.v, R.c};
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(now[i], st[i]) << i;
        EXPECT_EQ(rr_ld16(R.sr),
                  uint16_t((st[0] ? 0x8000 : 0) | (st[1] ? 0x2000 : 0) | (st[2] << 8) | codes));
    }
}

TEST_F(RuntimeIrq, VectorComesFromVbr)
{
    set_vector(0x2000, 5, 0x1004); // would trap if read from here
    set_vector(0x3000, 5, 0x15000);
    rr_irq_enter(5);
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(rr_n_irq[5], 1u);
    EXPECT_EQ(rr_n_traps, 0u);
}

// An RTE in a routine that the handler called unwinds through that call site.
TEST_F(RuntimeIrq, RteInACalleeEndsTheHandler)
{
    set_vector(0x2000, 4, 0x15200);
    rr_set_dl(4, 0x1111);
    rr_irq_enter(4);
    EXPECT_EQ(rr_dl(4), 0x1111u); // the handler never resumed after its call
    EXPECT_EQ(rr_shadow_depth(), 1);
    EXPECT_EQ(rr_shadow_target(), -1);
    EXPECT_EQ(rr_in_irq, 0);
    EXPECT_EQ(rr_al(7), k_stack_top - 4u); // the call's return address is still on the guest stack
}

TEST_F(RuntimeIrq, VblankHandlerOfTheSyntheticProgram)
{
    set_vector(0, 4, 0x90C8);
    rr_irq_enter(4);
    rr_irq_enter(4);
    EXPECT_EQ(rr_read(0xE00004, 4), 2u);
    EXPECT_EQ(rr_n_irq[4], 2u);
    EXPECT_EQ(rr_ncalls, 3u);
}

// A prune inside a handler can recount the handlers to 0 while its native
// call is still live; its exit must not take the count below 0.
TEST_F(RuntimeIrq, HandlerCountNeverGoesNegative)
{
    synth_cfg().ack = [] {
        rr_set_al(7, 0xE40004);
        rr_shadow_prune();
        EXPECT_EQ(rr_in_irq, 0);
        rr_set_al(7, k_stack_top);
        rr_call_push(k_sentinel); // frame 0 again
        rr_irq_push();            // frame 1: where the handler's marker was
    };
    rr_irq_enter(4);
    EXPECT_EQ(rr_in_irq, 0);
    // Delivery still works afterwards.
    synth_cfg().ack = on_ack;
    pending = {4};
    acks = true;
    rr_deliver_irqs(level);
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(rr_in_irq, 0);
}

} // namespace
