// Test helpers for the DSP: fresh records and register snapshots that compare
// and print as a whole.
#pragma once
#include "dsp/c25_core.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Owns a record and the RAM it points to. No executor is installed, so a test must set exec before
// stepping.
struct dsp_box {
    std::unique_ptr<c25_dsp> d{new c25_dsp{}};
    std::vector<uint32_t> ram = std::vector<uint32_t>(0x8000);
    dsp_box()
    {
        r58_reset(d.get());
        // The record borrows the vector's storage. After an assignment to ram that may reallocate,
        // set this pointer again, as rand_pair does.
        d->dsp_ram = ram.data();
        d->point_ram_base = 0xF80000;
        d->idle_honoured = 1;
        d->port3_sets_bio = 1;
        d->pdp_enabled = 1;
    }
    c25_dsp* operator->() { return d.get(); }
    c25_dsp* get() { return d.get(); }
};

// Everything a step can change outside the memories.
struct c25_regs {
    // A field added to this struct must also be copied in of(), or it compares as zero on both
    // sides and hides a difference.
    uint64_t steps;
    int64_t p;
    int32_t acc, arp, arb, dp, pm, sxm, ovm, intm, c, test_bit, cnf, tint_pending, idle, depth, rptc;
    uint32_t half_mode, point_addr, point_latch, bio, pdp_count;
    uint16_t pc, pfc, treg, imr, prd, tim, ifr, last_pc, half_latch, port2_value;
    uint16_t ar[8], stack[8];
    char err[96];

    static c25_regs of(const c25_dsp* d)
    {
        c25_regs r;
        // operator== compares raw bytes, so the padding between fields needs a known value too.
        std::memset(&r, 0, sizeof r);
        r.steps = d->steps;
        r.p = d->p;
        r.acc = d->acc;
        r.arp = d->arp;
        r.arb = d->arb;
        r.dp = d->dp;
        r.pm = d->pm;
        r.sxm = d->sxm;
        r.ovm = d->ovm;
        r.intm = d->intm;
        r.c = d->c;
        r.test_bit = d->test_bit;
        r.cnf = d->cnf;
        r.tint_pending = d->tint_pending;
        r.idle = d->idle;
        r.depth = d->depth;
        r.rptc = d->rptc;
        r.half_mode = d->half_mode;
        r.point_addr = d->point_addr;
        r.point_latch = d->point_latch;
        r.bio = d->bio;
        r.pdp_count = d->pdp_count;
        r.pc = d->pc;
        r.pfc = d->pfc;
        r.treg = d->treg;
        r.imr = d->imr;
        r.prd = d->prd;
        r.tim = d->tim;
        r.ifr = d->ifr;
        r.last_pc = d->last_pc;
        r.half_latch = d->half_latch;
        r.port2_value = d->port2_value;
        std::memcpy(r.ar, d->ar, sizeof r.ar);
        std::memcpy(r.stack, d->stack, sizeof r.stack);
        // The whole buffer is copied, so bytes left behind the terminator by a longer, earlier
        // message count in a comparison.
        std::memcpy(r.err, d->err, sizeof r.err);
        r.err[sizeof r.err - 1] = 0;
        return r;
    }
    // Compare snapshots made by of(), which clears the padding first.
    bool operator==(const c25_regs& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }

    std::string str() const
    {
        // half_mode, point_addr, point_latch, bio, pdp_count, half_latch and port2_value are
        // compared but not printed, so two unequal snapshots can print the same text. Output that
        // does not fit the buffer is cut.
        char b[768];
        std::snprintf(b, sizeof b,
                      "pc %04X acc %08X p %016llX treg %04X ar %04X %04X %04X %04X %04X %04X %04X %04X arp %d arb %d "
                      "dp %d pm %d sxm %d ovm %d intm %d c %d tc %d tim %04X prd %04X imr %04X ifr %04X tp %d idle %d "
                      "depth %d rptc %d pfc %04X steps %llu last %04X stack %04X %04X %04X %04X %04X %04X %04X %04X err '%s'",
                      unsigned(pc), unsigned(acc), static_cast<unsigned long long>(p), unsigned(treg), ar[0], ar[1],
                      ar[2], ar[3], ar[4], ar[5], ar[6], ar[7], int(arp), int(arb), int(dp), int(pm), int(sxm),
                      int(ovm), int(intm), int(c), int(test_bit), unsigned(tim), unsigned(prd), unsigned(imr),
                      unsigned(ifr), int(tint_pending), int(idle), int(depth), int(rptc), unsigned(pfc),
                      static_cast<unsigned long long>(steps), unsigned(last_pc), stack[0], stack[1], stack[2], stack[3],
                      stack[4], stack[5], stack[6], stack[7], err);
        return b;
    }
};
