// Code discovery over the image and the division of the found instructions
// into routines. Work-list driven, no recursion: the image is untrusted.
#include <algorithm>
#include <cstdio>
#include "m68k_prog.h"

namespace m68k {
namespace {

std::string hx(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

uint32_t rd32(const std::vector<uint8_t>& img, uint32_t a)
{
    if (a > img.size() - 4) return 0xFFFFFFFFu;
    return (uint32_t(img[a]) << 24) | (uint32_t(img[a + 1]) << 16) | (uint32_t(img[a + 2]) << 8) | img[a + 3];
}

uint16_t rd16(const std::vector<uint8_t>& img, uint32_t a)
{
    if (a > img.size() - 2) return 0xFFFF;
    return uint16_t((img[a] << 8) | img[a + 1]);
}

std::string norm(const std::string& s)
{
    std::string o;
    for (char c : s)
        if (c != ' ' && c != '\t') o += char(tolower((unsigned char)c));
    return o;
}

struct Disc {
    Program& p;
    std::set<uint32_t> side_addrs;
    std::set<uint32_t> entries;
    std::vector<uint32_t> work;
    std::map<uint32_t, std::string> entry_reason;

    explicit Disc(Program& prog) : p(prog) {}

    bool usable(uint32_t a) const
    {
        return !(a & 1) && a >= p.prof.no_code_below && a < p.image.size() - 1 && !side_addrs.count(a);
    }

    const Insn* get(uint32_t a)
    {
        auto it = p.insns.find(a);
        if (it != p.insns.end()) return &it->second;
        if (!usable(a)) return nullptr;
        Insn in = decode(p.image.data(), uint32_t(p.image.size()), a);
        for (auto& q : p.prof.quirks)
            if (q.at == a) {
                in = Insn{};
                in.addr = a;
                in.op = Op::Aux;
                in.len = 6;
                in.flow = Flow::Branch;
                in.target = q.target;
                in.imm = q.clear;
                in.cond = uint8_t(q.test);
            }
        auto res = p.insns.emplace(a, in);
        work.push_back(a);
        return &res.first->second;
    }

    void add_entry(uint32_t a, const std::string& why)
    {
        if (!usable(a)) return;
        const Insn* in = get(a);
        if (!in) return;
        if (entries.insert(a).second) entry_reason[a] = why;
    }

    // A pointer constant is taken as code only where it decodes as an instruction.
    void maybe_code_pointer(uint32_t a)
    {
        if ((a & 1) || !p.prof.in_code(a) || !usable(a)) return;
        Insn probe = decode(p.image.data(), uint32_t(p.image.size()), a);
        if (probe.flow == Flow::Invalid) return;
        add_entry(a, "pointer");
    }

    void target_check(const Insn& in, uint32_t t)
    {
        if ((t & 1) || t < p.prof.no_code_below || t >= p.image.size())
            p.warnings.push_back("odd or out-of-range target " + hx(t) + " at " + hx(in.addr));
    }

    // The straight-line instructions just before `at`, nearest first.
    std::vector<const Insn*> before(uint32_t at, unsigned max)
    {
        std::vector<const Insn*> out;
        uint32_t cur = at;
        while (out.size() < max) {
            const Insn* prev = nullptr;
            for (uint32_t back = 2; back <= 22 && back <= cur; back += 2) {
                auto it = p.insns.find(cur - back);
                if (it != p.insns.end() && it->second.addr + it->second.len == cur) {
                    prev = &it->second;
                    break;
                }
            }
            if (!prev || (prev->flow != Flow::Fall && prev->flow != Flow::Branch)) break;
            out.push_back(prev);
            cur = prev->addr;
        }
        return out;
    }

    // Whether `in` may change register r (0-7 Dn, 8-15 An). Generous: a
    // false yes only makes a table walk give up.
    static bool writes(const Insn& in, int r)
    {
        auto is = [&](const Ea& e) { return (e.k == EaK::Dn && e.reg == r) || (e.k == EaK::An && e.reg + 8 == r); };
        if (in.ea[1].k != EaK::None) {
            if (is(in.ea[1])) return true;
        } else if (in.op != Op::Tst && in.op != Op::Pea && in.op != Op::Jmp && in.op != Op::Jsr && is(in.ea[0])) {
            return true;
        }
        if ((in.op == Op::Lea || in.op == Op::Movea || in.op == Op::Adda || in.op == Op::Suba) && in.rx + 8 == r)
            return true;
        if (in.op == Op::Moveq && in.rx == r) return true;
        if ((in.ea[0].k == EaK::PostInc || in.ea[0].k == EaK::PreDec) && in.ea[0].reg + 8 == r) return true;
        if ((in.ea[1].k == EaK::PostInc || in.ea[1].k == EaK::PreDec) && in.ea[1].reg + 8 == r) return true;
        switch (in.op) {
        case Op::Exg: case Op::Movem: case Op::Mull: case Op::Divl: case Op::Divu: case Op::Divs:
        case Op::Mulu: case Op::Muls: case Op::Swap: case Op::Ext: case Op::Extb: case Op::Link: case Op::Unlk:
        case Op::Addx: case Op::Subx: case Op::Abcd: case Op::Sbcd: case Op::Pack: case Op::Unpk:
        case Op::Asl: case Op::Asr: case Op::Lsl: case Op::Lsr: case Op::Rol: case Op::Ror: case Op::Roxl:
        case Op::Roxr: case Op::Bfextu: case Op::Bfexts: case Op::Bfffo: case Op::Cas: case Op::Cas2:
        case Op::Movec: case Op::MoveUsp: case Op::Moves: case Op::Dbcc:
            return true;
        default: return false;
        }
    }

    // The instruction among `prev` that last set register r, or null when
    // none does (or one does in a way this walk cannot follow).
    static const Insn* writer(const std::vector<const Insn*>& prev, size_t from, int r, size_t* at)
    {
        for (size_t i = from; i < prev.size(); ++i)
            if (writes(*prev[i], r)) {
                *at = i;
                return prev[i];
            }
        return nullptr;
    }

    // The value of address register An (8-15) at prev[from], when a LEA or a
    // MOVEA of a constant set it.
    static bool an_value(const std::vector<const Insn*>& prev, size_t from, int r, uint32_t* v)
    {
        size_t at = 0;
        const Insn* w = writer(prev, from, r, &at);
        if (!w) return false;
        if (w->op == Op::Lea && w->ea[0].is_const_addr()) {
            *v = w->ea[0].const_addr();
            return true;
        }
        if (w->op == Op::Movea && w->sz == 4 && w->ea[0].k == EaK::Imm) {
            *v = w->ea[0].val;
            return true;
        }
        return false;
    }

    // The base address of an indexed operand (the PC-relative or absolute
    // displacement, or a register set to a constant plus it).
    static bool idx_base(const Ea& e, const std::vector<const Insn*>& prev, size_t from, uint32_t* v)
    {
        if (e.k != EaK::Idx) return false;
        if (!e.base) {
            *v = e.disp;
            return true;
        }
        uint32_t r = 0;
        if (!an_value(prev, from, e.reg + 8, &r)) return false;
        *v = r + e.disp;
        return true;
    }

    // A table of `esz`-byte entries from `table`, `stride` bytes apart; each
    // entry gives a target: base + entry (sign-extended) * mul when relative,
    // else entry + base. The walk ends at the first entry that is no code,
    // at the lowest target above the table, or at the jump itself when the
    // table lies before it.
    std::vector<uint32_t> walk_table(uint32_t jmp_at, uint32_t table, unsigned esz, unsigned stride, bool rel,
                                     uint32_t base, uint32_t mul)
    {
        std::vector<uint32_t> targets;
        uint32_t limit = table < jmp_at ? jmp_at : 0xFFFFFFFFu;
        for (uint32_t i = 0; i < 1024; ++i) {
            uint32_t t = table + stride * i;
            if (t < table || t + esz > limit || t > p.image.size() - esz) break;
            uint32_t raw = esz == 2 ? uint32_t(int32_t(int16_t(rd16(p.image, t)))) : rd32(p.image, t);
            uint32_t tg = rel ? base + raw * mul : raw + base;
            if ((tg & 1) || !p.prof.in_code(tg) || !usable(tg)) break;
            if (decode(p.image.data(), uint32_t(p.image.size()), tg).flow == Flow::Invalid) break;
            targets.push_back(tg);
            if (tg > table && tg < limit) limit = tg;
        }
        return targets;
    }

    // Jumps and calls through a table: every indexed form the 68020 has for
    // it. Tables of 16- or 32-bit offsets added to the jump's base (the
    // base PC-relative, absolute or a register holding a constant), with
    // the offset loaded through a data or an address register from the
    // table at the base or named by the load; tables of 32-bit addresses
    // loaded into an address register and jumped through, or read by a
    // memory-indirect jump. Any index register, size and scale.
    void jump_table(const Insn& jmp)
    {
        const Ea& e = jmp.ea[0];
        std::vector<const Insn*> prev = before(jmp.addr, 12);
        std::vector<uint32_t> targets;
        if (e.k == EaK::Idx && e.mi == 1 && e.xreg >= 0) {
            // jmp ([table,base,Xn*s],od): a table of addresses.
            uint32_t table = 0;
            if (idx_base(e, prev, 0, &table))
                targets = walk_table(jmp.addr, table, 4, std::max<unsigned>(4, e.scale), false, e.od, 1);
        } else if (e.k == EaK::Idx && e.mi == 0 && e.xreg >= 0) {
            // jmp (d,base,Xn*s): Xn holds an offset from a table.
            uint32_t base = 0;
            if (!idx_base(e, prev, 0, &base)) return;
            size_t at = 0;
            const Insn* ld = writer(prev, 0, e.xreg, &at);
            bool loaded = ld && (ld->op == Op::Move || ld->op == Op::Movea) && (ld->sz == 2 || ld->sz == 4) &&
                          (ld->ea[0].k == EaK::Idx || ld->ea[0].k == EaK::Ind);
            if (loaded) {
                uint32_t table = base;
                const Ea& s = ld->ea[0];
                if (s.k == EaK::Idx && s.mi == 0 && s.xreg >= 0) {
                    uint32_t tb = 0;
                    if (idx_base(s, prev, at + 1, &tb)) table = tb;
                }
                unsigned esz = ld->sz;
                unsigned stride = s.k == EaK::Idx && s.xreg >= 0 ? std::max<unsigned>(esz, s.scale) : esz;
                targets = walk_table(jmp.addr, table, esz, stride, true, base, e.scale);
            } else if (e.scale == 1 && !ld) {
                // The offset comes from further away: the table is at the base.
                targets = walk_table(jmp.addr, base, 2, 2, true, base, 1);
            } else if (e.scale == 1 && ld && ld->op != Op::Move && ld->op != Op::Movea) {
                targets = walk_table(jmp.addr, base, 2, 2, true, base, 1);
            }
        } else if (e.k == EaK::Ind || (e.k == EaK::Idx && e.base && e.xreg < 0 && e.mi == 0)) {
            // jmp (An) or (d16,An): An loaded from a table of addresses, or a
            // constant plus an offset from a table.
            int an = e.reg + 8;
            uint32_t d = e.k == EaK::Idx ? e.disp : 0;
            size_t at = 0;
            const Insn* ld = writer(prev, 0, an, &at);
            if (!ld || ld->ea[0].k != EaK::Idx || ld->ea[0].xreg < 0) return;
            const Ea& s = ld->ea[0];
            if (s.mi == 0 && ld->op == Op::Movea && ld->rx + 8 == an) {
                uint32_t table = 0;
                if (!idx_base(s, prev, at + 1, &table)) return;
                // MOVEA.W sign-extends its 16-bit address.
                unsigned esz = ld->sz;
                targets = walk_table(jmp.addr, table, esz, std::max<unsigned>(esz, s.scale), esz == 2, d, 1);
            } else if (s.mi == 0 && ld->op == Op::Adda && ld->rx + 8 == an) {
                uint32_t table = 0, start = 0;
                if (!idx_base(s, prev, at + 1, &table) || !an_value(prev, at + 1, an, &start)) return;
                unsigned esz = ld->sz;
                targets = walk_table(jmp.addr, table, esz, std::max<unsigned>(esz, s.scale), true, start + d, 1);
            }
        }
        if (targets.empty()) return;
        if (jmp.flow == Flow::CallInd) {
            for (uint32_t t : targets) add_entry(t, "call table");
            return;
        }
        p.jt_targets[jmp.addr] = targets;
        for (uint32_t t : targets) get(t);
    }

    // JSR/JMP (d8,PC,Dn*scale) with scale 2-8 indexes a table of code: the
    // entries are taken while they decode, inside a window of 64.
    void code_table(const Insn& in)
    {
        const Ea& e = in.ea[0];
        if (!(e.k == EaK::Idx && e.pcrel && e.xreg >= 0 && e.mi == 0 && e.scale >= 2)) return;
        std::vector<uint32_t> targets;
        for (uint32_t k = 0; k < 64; ++k) {
            uint32_t t = e.disp + k * e.scale;
            if ((t & 1) || !p.prof.in_code(t) || !usable(t)) break;
            if (decode(p.image.data(), uint32_t(p.image.size()), t).flow == Flow::Invalid) break;
            targets.push_back(t);
        }
        if (in.flow == Flow::CallInd) {
            for (uint32_t t : targets) add_entry(t, "code table");
        } else if (!targets.empty() && !p.jt_targets.count(in.addr)) {
            p.jt_targets[in.addr] = targets;
            for (uint32_t t : targets) get(t);
        }
    }

    void process(uint32_t a)
    {
        Insn in = p.insns.at(a);
        uint32_t next = a + in.len;
        switch (in.flow) {
        case Flow::Fall: get(next); break;
        case Flow::Branch: get(next); target_check(in, in.target); get(in.target); break;
        case Flow::Jump: target_check(in, in.target); get(in.target); break;
        case Flow::JumpInd: jump_table(in); code_table(in); break;
        case Flow::Call: target_check(in, in.target); add_entry(in.target, "call"); get(next); break;
        case Flow::CallInd: jump_table(in); code_table(in); get(next); break;
        default: break;
        }
        // Code pointers held as constants.
        if ((in.op == Op::Lea || in.op == Op::Pea) && in.ea[0].is_const_addr()) maybe_code_pointer(in.ea[0].const_addr());
        if ((in.op == Op::Movea || (in.op == Op::Move && in.ea[1].k != EaK::Dn)) && in.sz == 4 && in.ea[0].k == EaK::Imm)
            maybe_code_pointer(in.ea[0].val);
        if (in.op == Op::Stop) get(next);
    }

    void run()
    {
        while (!work.empty()) {
            uint32_t a = work.back();
            work.pop_back();
            process(a);
        }
    }
};

// Successors inside a routine: fall-through, branch targets, table targets and
// the return point of a call.
void intra_succ(const Program& p, const Insn& in, std::vector<uint32_t>& out)
{
    out.clear();
    uint32_t next = in.addr + in.len;
    switch (in.flow) {
    case Flow::Fall: case Flow::Call: case Flow::CallInd: out.push_back(next); break;
    case Flow::Branch: out.push_back(next); out.push_back(in.target); break;
    case Flow::Jump: out.push_back(in.target); break;
    case Flow::JumpInd: {
        auto it = p.jt_targets.find(in.addr);
        if (it != p.jt_targets.end()) out = it->second;
        break;
    }
    default: break;
    }
}

}  // namespace

bool build_program(Program& p, const Options& opt, std::string& err)
{
    Disc d(p);
    const Profile& pr = p.prof;
    // Side routines: a linear decoding that must land exactly on `last`.
    for (const Side& s : pr.sides) {
        Program::SideCode sc;
        sc.side = s;
        uint32_t a = s.first;
        uint32_t jsr = 0, rts = 0;
        Insn lastin;
        while (a <= s.last) {
            Insn in = decode(p.image.data(), uint32_t(p.image.size()), a);
            sc.insns[a] = in;
            if (in.op == Op::Jsr) ++jsr;
            if (in.op == Op::Rts) ++rts;
            lastin = in;
            if (a == s.last) break;
            a += in.len;
        }
        if (a != s.last) {
            err = "side routine " + s.fn + ": the linear decoding from " + hx(s.first) + " passes " + hx(s.last) +
                  " without landing on it";
            return false;
        }
        if (s.have_expect) {
            bool last_ok = !s.ex_last_target || (lastin.op == Op::Jsr && lastin.flow == Flow::Call && lastin.target == s.ex_last_target);
            if ((s.ex_insns && sc.insns.size() != s.ex_insns) || (s.ex_jsr && jsr != s.ex_jsr) ||
                (s.ex_rts && rts != s.ex_rts) || !last_ok) {
                err = "side routine " + s.fn + " does not fit this image: " + std::to_string(sc.insns.size()) +
                      " instructions, " + std::to_string(jsr) + " jsr, " + std::to_string(rts) + " rts, last " +
                      disasm(lastin);
                return false;
            }
        }
        for (auto& kv : sc.insns) d.side_addrs.insert(kv.first);
        p.sides.push_back(std::move(sc));
    }
    // A side routine calls through the main tables and leaves into them after
    // its last instruction: its call targets are entries, its exit is code.
    std::vector<uint32_t> side_exits;
    for (const Program::SideCode& sc : p.sides) {
        const Insn& last = sc.insns.rbegin()->second;
        side_exits.push_back(last.addr + last.len);
    }
    for (const Quirk& q : pr.quirks) {
        uint16_t w = rd16(p.image, q.at);
        uint32_t disp = rd32(p.image, q.at + 2);
        if ((w & 0xF1C0) != 0xF0C0 || q.at + 2 + disp != q.target) {
            err = "quirk at " + hx(q.at) + " does not fit this image (word " + hx(w) + ")";
            return false;
        }
    }
    for (auto& [a, text] : pr.expect_insn) {
        Insn in = decode(p.image.data(), uint32_t(p.image.size()), a);
        if (norm(disasm(in)) != norm(text)) {
            err = "the image holds '" + disasm(in) + "' at " + hx(a) + ", the profile expects '" + text + "'";
            return false;
        }
    }
    // Seeds.
    if (pr.have_reset) {
        const Insn* in = d.usable(pr.reset_entry) ? d.get(pr.reset_entry) : nullptr;
        if (!in || in->flow == Flow::Invalid) {
            err = "reset entry " + hx(pr.reset_entry) + " is no instruction of this image";
            return false;
        }
        d.add_entry(pr.reset_entry, "reset");
    }
    uint32_t rv = rd32(p.image, 4);
    if (!(rv & 1) && pr.in_code(rv)) d.add_entry(rv, "reset vector");
    for (uint32_t base : pr.vector_bases)
        for (uint32_t off = 8; off <= 0x3FC; off += 4) {
            uint32_t v = rd32(p.image, base + off);
            if (!(v & 1) && pr.in_code(v) && d.usable(v) &&
                decode(p.image.data(), uint32_t(p.image.size()), v).flow != Flow::Invalid)
                d.add_entry(v, "vector");
        }
    for (uint32_t s : pr.seeds) {
        if (!d.usable(s) || decode(p.image.data(), uint32_t(p.image.size()), s).flow == Flow::Invalid) {
            p.warnings.push_back("seed " + hx(s) + " does not decode; dropped");
            continue;
        }
        d.add_entry(s, "seed");
    }
    for (uint32_t e : opt.entries) {
        if (d.side_addrs.count(e)) continue;  // served by its side routine
        if (!d.usable(e)) {
            p.warnings.push_back("entry " + hx(e) + " is not usable; dropped");
            continue;
        }
        d.add_entry(e, "entries");
    }
    for (const Program::SideCode& sc : p.sides)
        for (auto& [a, in] : sc.insns)
            if (in.flow == Flow::Call) d.add_entry(in.target, "side call");
    for (uint32_t x : side_exits) d.get(x);
    d.run();

    // Division: flood fill from each entry, stopping at other entries; code
    // reached from two entries becomes an entry of its own, to a fixed point.
    std::set<uint32_t> entries = d.entries;
    std::vector<uint32_t> succ, stack;
    for (;;) {
        p.owner.clear();
        std::set<uint32_t> conflicts;
        for (uint32_t e : entries) {
            std::set<uint32_t> seen;
            stack.assign(1, e);
            while (!stack.empty()) {
                uint32_t a = stack.back();
                stack.pop_back();
                if (!p.insns.count(a) || !seen.insert(a).second) continue;
                auto own = p.owner.find(a);
                if (own != p.owner.end() && own->second != e) {
                    conflicts.insert(a);
                    continue;
                }
                p.owner[a] = e;
                intra_succ(p, p.insns.at(a), succ);
                for (uint32_t s : succ)
                    if (!entries.count(s)) stack.push_back(s);
            }
        }
        if (conflicts.empty() && opt.max_routine_insns) {
            // Size cap: the instruction past the cap starts a routine of its own.
            std::map<uint32_t, std::vector<uint32_t>> sets;
            for (auto& [a, e] : p.owner) sets[e].push_back(a);
            for (auto& [e, addrs] : sets)
                if (addrs.size() > opt.max_routine_insns) {
                    uint32_t cut = addrs[opt.max_routine_insns];
                    if (cut == e) cut = addrs[opt.max_routine_insns - 1];
                    if (cut != e && !entries.count(cut)) {
                        entries.insert(cut);
                        d.entry_reason.emplace(cut, "size cap");
                        conflicts.insert(cut);
                    }
                }
            if (!conflicts.empty()) continue;
        }
        // A side routine's exit that no routine reaches becomes one of its own.
        if (conflicts.empty())
            for (uint32_t x : side_exits)
                if (p.insns.count(x) && !p.owner.count(x) && !entries.count(x)) {
                    entries.insert(x);
                    d.entry_reason.emplace(x, "side exit");
                    conflicts.insert(x);
                }
        if (conflicts.empty()) break;
        for (uint32_t c : conflicts) {
            entries.insert(c);
            d.entry_reason.emplace(c, "shared");
        }
    }
    if (entries.size() > 65536) {
        err = "more than 65,536 routines (" + std::to_string(entries.size()) + ")";
        return false;
    }
    p.routines.clear();
    p.entry_index.clear();
    for (uint32_t e : entries) {
        p.entry_index[e] = uint32_t(p.routines.size());
        Routine r;
        r.entry = e;
        r.reason = d.entry_reason[e];
        p.routines.push_back(r);
    }
    for (auto& [a, e] : p.owner) {
        uint32_t idx = p.entry_index.at(e);
        p.routines[idx].addrs.push_back(a);
        p.owner[a] = idx;
    }
    for (auto& r : p.routines) {
        if (r.addrs.empty() || !std::binary_search(r.addrs.begin(), r.addrs.end(), r.entry)) {
            err = "internal: routine " + hx(r.entry) + " does not own its entry";
            return false;
        }
    }
    for (auto& [a, in] : p.insns) {
        p.stats[std::string("op ") + op_name(in.op)]++;
        if (is_invalid(in)) p.stats["invalid sites"]++;
        if (in.op == Op::Callm || in.op == Op::Rtm) p.warnings.push_back("module call/return at " + hx(a) + " is reported as invalid");
    }
    return true;
}

}  // namespace m68k
