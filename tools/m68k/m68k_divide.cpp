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

    void jump_table(const Insn& jmp)
    {
        const Ea& e = jmp.ea[0];
        if (!(e.k == EaK::Idx && e.pcrel && e.xreg >= 0 && e.xreg < 8 && e.mi == 0)) return;
        const Insn* mv = nullptr;
        for (uint32_t back = 2; back <= 10 && back <= jmp.addr; back += 2) {
            auto it = p.insns.find(jmp.addr - back);
            if (it != p.insns.end() && it->second.addr + it->second.len == jmp.addr) {
                mv = &it->second;
                break;
            }
        }
        // The offsets are relative to the jump's base; the compiler puts the
        // table there, or names it in the word load before the jump.
        uint32_t table = e.disp;
        if (mv && mv->op == Op::Move && mv->sz == 2 && mv->ea[0].k == EaK::Idx && mv->ea[0].pcrel &&
            mv->ea[0].mi == 0 && mv->ea[1].k == EaK::Dn && mv->ea[1].reg == e.xreg)
            table = mv->ea[0].disp;
        uint32_t base = e.disp, lowest = 0xFFFFFFFFu;
        std::vector<uint32_t> targets;
        for (uint32_t i = 0; i < 1024; ++i) {
            uint32_t t = table + 2 * i;
            if (t >= lowest || t > p.image.size() - 2) break;
            uint32_t tg = base + uint32_t(int32_t(int16_t(rd16(p.image, t))));
            if ((tg & 1) || !p.prof.in_code(tg) || !usable(tg)) break;
            if (decode(p.image.data(), uint32_t(p.image.size()), tg).flow == Flow::Invalid) break;
            targets.push_back(tg);
            lowest = std::min(lowest, tg);
        }
        if (targets.empty()) return;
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
        case Flow::CallInd: code_table(in); get(next); break;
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
