// The emitter's first two stages (m68k_emit.h): the text of each instruction,
// and a routine's, one piece's or the side routine's host function around
// them. Every instruction is its own block; guest arithmetic goes through the
// unsigned helpers of translated/xl_rt.h. A routine works on local copies of
// the registers, flags and budget and writes them back to R wherever
// something outside it can look.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include "m68k_emit.h"

namespace m68k::emit {

std::string hx(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%Xu", v);
    return b;
}
std::string up(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%X", v);
    return b;
}
std::string fname(uint32_t e) { return "L_" + up(e) + "_at"; }

namespace {

std::string lbl(uint32_t a) { return "i_" + up(a); }
std::string num(unsigned v) { return std::to_string(v); }
// p followed by s, built by appending (GCC 12 misreads "p" + s at -O3 as an
// overlapping copy).
std::string pre(const char* p, const std::string& s)
{
    std::string r = p;
    r += s;
    return r;
}

// Condition tests on the flag bytes of holder h ("cc" or "R").
std::string cond_text(unsigned c, const std::string& h)
{
    const std::string x = h + ".", n = x + "n", z = x + "z", v = x + "v", cf = x + "c";
    switch (c & 15) {
    case 0: return "1";
    case 1: return "0";
    case 2: return "(!" + cf + " && !" + z + ")";
    case 3: return "(" + cf + " || " + z + ")";
    case 4: return "!" + cf;
    case 5: return cf;
    case 6: return "!" + z;
    case 7: return z;
    case 8: return "!" + v;
    case 9: return v;
    case 10: return "!" + n;
    case 11: return n;
    case 12: return "(" + n + " == " + v + ")";
    case 13: return "(" + n + " != " + v + ")";
    case 14: return "(" + n + " == " + v + " && !" + z + ")";
    default: return "(" + z + " || " + n + " != " + v + ")";
    }
}

// Instructions that work on R itself: the routine writes its copies back
// before them and reads them again after (status register, control registers,
// traps, and the rare memory forms whose accesses are not single operands).
bool on_register_file(const Insn& in)
{
    switch (in.op) {
    case Op::MoveFromSr: case Op::MoveFromCcr: case Op::MoveToCcr: case Op::MoveToSr:
    case Op::OriSr: case Op::AndiSr: case Op::EoriSr: case Op::OriCcr: case Op::AndiCcr: case Op::EoriCcr:
    case Op::Movec: case Op::MoveUsp: case Op::Moves: case Op::Cas: case Op::Cas2:
    case Op::Trap: case Op::Trapv: case Op::Trapcc: case Op::Stop: case Op::Chk: case Op::Cmp2: case Op::Chk2:
    case Op::Invalid: case Op::Illegal: case Op::Bkpt: case Op::ALine: case Op::FLine: case Op::Callm: case Op::Rtm:
    case Op::Abcd: case Op::Sbcd: case Op::Pack: case Op::Unpk: case Op::Movep:
        return true;
    case Op::Bftst: case Op::Bfextu: case Op::Bfchg: case Op::Bfexts:
    case Op::Bfclr: case Op::Bfffo: case Op::Bfset: case Op::Bfins:
        return in.ea[0].k != EaK::Dn;
    default:
        return false;
    }
}

struct Gen {
    const Program& p;
    const std::map<uint32_t, Insn>& insns;
    const std::vector<uint32_t>& own;    // addresses of this host function, ascending
    const std::vector<uint32_t>& whole;  // addresses of the routine (own unless split)
    const Pieces* pieces;
    bool side;
    // FIRST and span of the routine, and of this host function.
    uint32_t entry, first, span, pfirst, pspan;
    const Side* sd = nullptr;
    std::set<uint32_t> labels;
    bool dispatch_used = false;
    Texts& tx;
    std::string o;
    int tmp = 0;
    // Registers and flags live in the routine's locals (d0-d7, a0-a7, cc, bud)
    // unless an instruction works on R itself.
    bool loc = true;
    // The copies changed since R last held them (bits 0-7 d0-d7, 8-15 a0-a7,
    // then one bit a flag, X N Z V C), at the point being emitted; a write-back
    // stores only these and the budget. din holds the set on entry to each
    // instruction, the union over every way in (the switch enters clean);
    // dnew gathers it anew while the routine is emitted, until the two agree.
    static constexpr uint32_t k_fx = 1u << 16, k_fn = 1u << 17, k_fz = 1u << 18, k_fv = 1u << 19, k_fc = 1u << 20;
    static constexpr uint32_t k_nzvc = k_fn | k_fz | k_fv | k_fc, k_flags = k_fx | k_nzvc;
    mutable uint32_t dirty = 0;
    std::map<uint32_t, uint32_t> din, dnew;
    void edge(uint32_t t)
    {
        dnew[t] |= dirty;
        int k = known >= 0 ? known : pred;
        if (loc && k >= 0) knew.emplace(t, k);
    }
    // N Z V C are pending (see xl_rt.h): the kind of the operation that set
    // them last, as far as the emitter knows it here (-1: a merge, known only
    // at run time), and the kind most likely at a merge (from the instruction
    // that falls or branches into it), which a test there tries first. kold
    // and knew hold those guesses for each instruction from the last round and
    // this one; they choose only which form runs first, never a result.
    int known = -1, pred = -1;
    std::map<uint32_t, int> kold, knew;
    // For the liveness of the copies: the instructions of this routine that the
    // one being emitted goes on to with its copies as they stand, and whether it
    // enters the switch with them (any case may follow). An edge taken after a
    // reload (flow false) carries nothing back.
    std::vector<uint32_t> succ;
    bool use_all = false, flow = true;

    Gen(const Program& prog, const std::map<uint32_t, Insn>& in, const std::vector<uint32_t>& addrs,
        const std::vector<uint32_t>& all, const Pieces* pc, bool is_side, uint32_t e, Texts& t)
        : p(prog), insns(in), own(addrs), whole(all), pieces(pc), side(is_side), entry(e), tx(t)
    {
        first = whole.front();
        span = whole.back() - first + 1;
        pfirst = own.front();
        pspan = own.back() - pfirst + 1;
        for (uint32_t a : own) {
            auto it = insns.find(a);
            if (it != insns.end() && it->second.op == Op::Jmp && it->second.flow == Flow::JumpInd) cjump = !side;
        }
    }
    // A computed jump whose target lies in this routine but is none of its
    // instructions is reported with the jump as its site.
    bool cjump = false;

    bool owns(uint32_t a) const { return std::binary_search(own.begin(), own.end(), a); }
    bool routine_owns(uint32_t a) const { return std::binary_search(whole.begin(), whole.end(), a); }
    // To another piece of this routine: no stop test and no hook, as inside
    // one function; that piece loads every copy again.
    std::string to_piece(uint32_t t) const
    {
        return "return rr_hop(" + pieces->fn(pieces->of(t)) + ", " + hx(t) + ");";
    }
    std::string t() { return pre("t", std::to_string(tmp++)); }
    // The flags that a helper handed the holder may set: N, Z, V and C for the
    // logic, compare, multiply, divide, plain rotate and field rules, X too for
    // every other one.
    static uint32_t helper_flags(const std::string& name)
    {
        static const char* const nzvc[] = {"xl_logic", "xl_cmp", "xl_mulw", "xl_mull", "xl_divw", "xl_divl",
                                           "xl_rol", "xl_bf_reg", "xl_bf_mem"};
        for (const char* n : nzvc)
            if (name == n) return k_nzvc;
        return k_flags;
    }
    void line(const std::string& s)
    {
        for (size_t at = s.find("(cc, "); loc && at != std::string::npos; at = s.find("(cc, ", at + 1)) {
            size_t b = at;
            while (b > 0 && (std::isalnum(static_cast<unsigned char>(s[b - 1])) || s[b - 1] == '_')) --b;
            dirty |= helper_flags(s.substr(b, at - b));
        }
        o += "        " + s + "\n";
    }

    // ---- registers and flags ---------------------------------------------------
    std::string D(unsigned r) const { return loc ? pre("d", num(r)) : "xl_d(" + num(r) + ")"; }
    std::string A(unsigned r) const { return loc ? pre("a", num(r)) : "xl_a(" + num(r) + ")"; }
    std::string Rg(unsigned r) const { return r < 8 ? D(r) : A(r - 8); }
    std::string Dw(unsigned r) const { return loc ? pre("(d", num(r)) + " & 0xFFFFu)" : "xl_dw(" + num(r) + ")"; }
    void touch(unsigned r) const
    {
        if (loc) dirty |= 1u << r;
    }
    std::string setD(unsigned r, const std::string& v) const
    {
        touch(r);
        return loc ? "d" + num(r) + " = " + v + ";" : "xl_set_d(" + num(r) + ", " + v + ");";
    }
    std::string setA(unsigned r, const std::string& v) const
    {
        touch(8 + r);
        return loc ? "a" + num(r) + " = " + v + ";" : "xl_set_a(" + num(r) + ", " + v + ");";
    }
    std::string setR(unsigned r, const std::string& v) const { return r < 8 ? setD(r, v) : setA(r - 8, v); }
    std::string setDsz(unsigned r, int sz, const std::string& v) const
    {
        if (!loc) return "xl_set_dsz(" + num(r) + ", " + num(unsigned(sz)) + ", " + v + ");";
        if (sz == 4) return setD(r, v);
        touch(r);
        return "d" + num(r) + " = xl_ins(" + num(unsigned(sz)) + ", d" + num(r) + ", " + v + ");";
    }
    // The flag holder. Every helper that is handed it sets flags, so a line that
    // hands it over marks them changed (see line); F names a flag to set.
    std::string FH() const { return loc ? "cc" : "R"; }
    std::string F(const char* f) const
    {
        const std::string k = "xnzvc";
        if (loc) dirty |= k_fx << k.find(f[0]);
        return FH() + "." + f;
    }
    std::string cond(unsigned c) const
    {
        if (!loc) return cond_text(c, FH());
        if ((c & 15) < 2) return (c & 15) == 0 ? "1" : "0";
        std::string args = ", " + num(c & 15) + ", f1_, f2_)";
        if (known >= 0) return "xl_test(" + num(unsigned(known)) + "u" + args;
        if (pred >= 0)
            return "(k_ == " + num(unsigned(pred)) + "u ? xl_test(" + num(unsigned(pred)) + "u" + args + " : xl_test_any(k_" + args + ")";
        return "xl_test_any(k_" + args + ")";
    }
    static unsigned kind(unsigned base, int sz) { return base + (sz == 1 ? 0u : sz == 2 ? 1u : 2u); }
    // The flags of an operation left pending: logic (value a), add or subtract
    // (operands a and b).
    std::string setp(unsigned base, int sz, const std::string& a, const std::string& b = "")
    {
        dirty |= k_nzvc;
        known = int(kind(base, sz));
        return "k_ = " + num(unsigned(known)) + "u; f1_ = " + a + ";" + (b.empty() ? "" : " f2_ = " + b + ";");
    }
    std::string logic(int sz, const std::string& v)
    {
        if (!loc) return "xl_logic(R, " + num(unsigned(sz)) + ", " + v + ");";
        return setp(1, sz, v);
    }
    // A helper that works on the flag holder's N Z V C: for one that changes
    // some of them only, the holder first gets the pending flags; after it,
    // the holder's flags are the pending ones.
    void mline(const std::string& s, bool partial)
    {
        if (loc && partial) {
            int k = known >= 0 ? known : pred;
            std::string raw = "xl_raw_of(" + num(unsigned(k)) + "u, f1_, f2_)";
            if (known < 0) raw = "(k_ == " + num(unsigned(k)) + "u ? " + raw + " : xl_raw_any(k_, f1_, f2_))";
            line("{ uint32_t u_ = " + raw + "; cc.n = u_ & 1u; cc.z = (u_ >> 8) & 1u; cc.v = (u_ >> 16) & 1u; cc.c = u_ >> 24; }");
        }
        line(s);
        if (loc) {
            known = 0;
            line("k_ = 0u; f1_ = xl_raw(cc.n, cc.z, cc.v, cc.c);");
        }
    }
    // Z alone set to the truth value e, the other flags kept: the flags made
    // plain, with Z's byte replaced. The kind they come in with is known only
    // at run time (every instruction may be entered through the switch), so
    // the likely one is tried first.
    std::string only_z(const std::string& e)
    {
        std::string z = F("z");
        if (!loc) return z + " = " + e + ";";
        int k = known >= 0 ? known : pred;
        std::string o = "{ uint32_t u_ = (k_ == " + num(unsigned(k)) + "u ? xl_raw_of(" + num(unsigned(k)) +
                        "u, f1_, f2_) : xl_raw_any(k_, f1_, f2_)); f1_ = (u_ & 0xFFFF00FFu) | (uint32_t(" + e +
                        ") << 8); k_ = 0u; }";
        known = 0;
        return o;
    }
    std::string charge() const { return loc ? "bud -= 1;" : "rr_budget -= 1;"; }
    // Writes the changed copies and the budget back to R. The copies stay
    // changed for whatever follows, since the write-back may sit on one path only.
    // On the paths that leave for the bus or the scheduler (cold) the stores
    // are calls, so that the compiler prepares nothing for them inline.
    std::string sync(bool cold = false) const
    {
        if (!loc) return "";
        std::string o;
        for (unsigned r = 0; r < 16; ++r) {
            if (!(dirty & (1u << r))) continue;
            std::string v = (r < 8 ? "d" : "a") + num(r & 7);
            if (cold) o += "xl_wb_r(" + num(r) + ", " + v + "); ";
            else o += std::string(r < 8 ? "xl_set_d(" : "xl_set_a(") + num(r & 7) + ", " + v + "); ";
        }
        if (dirty & k_fx) o += cold ? "xl_wb_f(0, cc.x); " : "R.x = cc.x; ";
        if (dirty & k_nzvc) {
            int k = known >= 0 ? known : pred;
            // The flags themselves: only the changed ones are stored.
            std::string put = "xl_put(" + num(unsigned(k)) + "u, f1_, f2_); ";
            if (k == 0 && (dirty & k_nzvc) != k_nzvc) {
                put.clear();
                for (unsigned f = 1; f < 5; ++f)
                    if (dirty & (k_fx << f))
                        put += std::string("R.") + "xnzvc"[f] + " = uint8_t((f1_ >> " + num(8 * (f - 1)) + ") & 1u); ";
            }
            if (cold) o += "xl_wb_k(k_, f1_, f2_); ";
            else if (known >= 0) o += put;
            else if (pred >= 0) o += "if (k_ == " + num(unsigned(pred)) + "u) { " + put + "} else xl_put_any(k_, f1_, f2_); ";
            else o += "xl_put_any(k_, f1_, f2_); ";
        }
        return o + "rr_budget = bud; ";
    }
    // A write-back that every path through this point makes: R holds the copies.
    std::string sync_clean()
    {
        std::string o = sync();
        dirty = 0;
        return o;
    }
    // A poll point: the copies go back to R around the scheduler.
    std::string poll()
    {
        if (!loc) return "XL_POLL();";
        std::string o = "if (rd_poll_rec || bud < 1) { " + sync(true) + "XL_POLL(); LOAD_(); }";
        // The reload makes the pending flags a merge of two kinds.
        if (known >= 0) pred = known;
        known = -1;
        return o;
    }

    // ---- memory -------------------------------------------------------------------
    // Inline for ROM and work RAM; a bus call otherwise, with R up to date for it.
    std::string mread(const std::string& a, int sz)
    {
        std::string v = t(), z = num(unsigned(sz));
        if (!loc) {
            line("uint32_t " + v + " = xl_rd(" + a + ", " + z + ");");
            return v;
        }
        std::string ra = t();
        line("uint32_t " + v + "; { uint32_t " + ra + " = " + a + "; if (!xl_rd_in(mv_, " + ra + ", " + z + ", " + v +
             ")) { " + sync(true) + v + " = rr_read(" + ra + ", " + z + "); mv_ = xl_view_now(); } }");
        return v;
    }
    void mwrite(const std::string& a, int sz, const std::string& val)
    {
        std::string z = num(unsigned(sz));
        if (!loc) {
            line("xl_wr(" + a + ", " + z + ", " + val + ");");
            return;
        }
        line("{ uint32_t wa_ = " + a + ", wv_ = " + val + "; if (!xl_wr_in(mv_, wa_, " + z +
             ", wv_)) { " + sync(true) + "rr_write(wa_, " + z + ", wv_); mv_ = xl_view_now(); } }");
    }

    // ---- operands -----------------------------------------------------------
    std::string addr(const Ea& e, int sz)
    {
        std::string v = t();
        unsigned step = (e.reg == 7 && sz == 1) ? 2u : unsigned(sz);
        switch (e.k) {
        case EaK::Ind: line("uint32_t " + v + " = " + A(e.reg) + ";"); break;
        case EaK::PostInc:
            line("uint32_t " + v + " = " + A(e.reg) + "; " + setA(e.reg, v + " + " + num(step) + "u"));
            break;
        case EaK::PreDec:
            line("uint32_t " + v + " = " + A(e.reg) + " - " + num(step) + "u; " + setA(e.reg, v));
            break;
        case EaK::AbsW: case EaK::AbsL: return hx(e.val);
        case EaK::Idx: {
            std::string base = e.base ? A(e.reg) + " + " : "";
            std::string idx;
            if (e.xreg >= 0) {
                idx = e.xlong ? Rg(unsigned(e.xreg)) : "xl_sx(2, " + Rg(unsigned(e.xreg)) + ")";
                if (e.scale > 1) idx += " * " + num(e.scale) + "u";
            }
            if (e.mi == 0 && !e.base && idx.empty()) return hx(e.disp);
            if (e.mi == 0) {
                line("uint32_t " + v + " = " + base + hx(e.disp) + (idx.empty() ? "" : " + " + idx) + ";");
            } else if (e.mi == 1) {
                std::string pt = mread(base + hx(e.disp) + (idx.empty() ? "" : " + " + idx), 4);
                line("uint32_t " + v + " = " + pt + " + " + hx(e.od) + ";");
            } else {
                std::string pt = mread(base + hx(e.disp), 4);
                line("uint32_t " + v + " = " + pt + (idx.empty() ? "" : " + " + idx) + " + " + hx(e.od) + ";");
            }
            break;
        }
        default: line("uint32_t " + v + " = 0u;"); break;
        }
        return v;
    }
    static bool is_mem(const Ea& e) { return e.k != EaK::Dn && e.k != EaK::An && e.k != EaK::Imm; }
    std::string read(const Ea& e, int sz, std::string* a_out = nullptr)
    {
        std::string m = sz == 4 ? "" : " & " + hx(xl_mask(sz));
        switch (e.k) {
        case EaK::Imm: return hx(e.val & xl_mask(sz));
        case EaK::Dn: { std::string v = t(); line("uint32_t " + v + " = " + D(e.reg) + m + ";"); return v; }
        case EaK::An: { std::string v = t(); line("uint32_t " + v + " = " + A(e.reg) + m + ";"); return v; }
        default: break;
        }
        std::string a = addr(e, sz);
        if (a_out) *a_out = a;
        return mread(a, sz);
    }
    static uint32_t xl_mask(int sz) { return sz == 1 ? 0xFFu : sz == 2 ? 0xFFFFu : 0xFFFFFFFFu; }
    void write(const Ea& e, int sz, const std::string& a, const std::string& v)
    {
        if (e.k == EaK::Dn) line(setDsz(e.reg, sz, v));
        else if (e.k == EaK::An) line(setA(e.reg, "xl_sx(" + num(unsigned(sz)) + ", " + v + ")"));
        else mwrite(a, sz, v);
    }
    // Destination address of a write-only operand.
    std::string waddr(const Ea& e, int sz) { return is_mem(e) ? addr(e, sz) : ""; }

    // ---- transfers ------------------------------------------------------------
    std::string stop_test(uint32_t t, uint32_t s)
    {
        return "if (rd_stop_on) { int r_ = rd_jump_stop(" + hx(t) + ", " + hx(s) + "); if (r_) return r_; } ";
    }
    std::string goto_own(uint32_t t)
    {
        edge(t);
        if (flow) succ.push_back(t);
        labels.insert(t);
        return "goto " + lbl(t) + ";";
    }
    // Leaving for a constant target that this routine does not own.
    std::string leave(uint32_t t, uint32_t s)
    {
        if (pieces && routine_owns(t)) return sync() + to_piece(t);
        if (!side) {
            auto e = p.entry_index.find(t);
            if (e != p.entry_index.end())
                return sync() + stop_test(t, s) + "return rr_hop(" + fname(t) + ", " + hx(t) + ");";
        }
        return sync() + "return xl_jump(" + hx(t) + ", " + hx(s) + ");";
    }
    std::string direct(uint32_t t, uint32_t s)
    {
        std::string r = t <= s ? poll() + " " : "";
        if (routine_owns(t) && !side && insns.at(t).op == Op::Rts) return r + "{\n" + return_here(insns.at(t)) + "        }";
        if (owns(t)) return r + goto_own(t);
        return r + leave(t, s);
    }
    // A branch to a return of this routine runs that return on the spot, so
    // that its write-back names only what changed on the way through the branch.
    // What the return does to the emitter's view of the copies stays on its side.
    std::string return_here(const Insn& rts)
    {
        std::string outer = o;
        uint32_t d = dirty;
        int k = known, pd = pred;
        o.clear();
        line(charge());
        body(rts);
        std::string r = o;
        o = outer;
        dirty = d;
        known = k;
        pred = pd;
        return r;
    }
    // A target known only now; the copies are current when it stays here.
    // The switch is entered clean: whatever is changed is written back first.
    // A return that stays here (rare) writes back and comes in again through
    // the lookup, which gives this routine with every copy loaded at its head
    // (and, for an address in a hole, the owner the switch's default would hand
    // it to, with the same site): nothing before it has to keep every copy
    // current for the switch, and nothing loops back to the switch.
    std::string redispatch(uint32_t s, bool again = false)
    {
        std::string w = dirty ? sync() : "";
        if (side) {
            dispatch_used = true;
            use_all = true;
            return w.empty() ? "goto dispatch;" : "{ " + w + "goto dispatch; }";
        }
        std::string clear;
        if (again) {
            clear = "{ " + w + "return xl_jump(pc, pc); }";
        } else {
            dispatch_used = true;
            use_all = true;
            clear = "{ " + w + (cjump ? "jsite_ = pc; " : "") + "goto dispatch; }";
        }
        return "if (pc - " + hx(again ? first : pfirst) + " < " + hx(again ? span : pspan) + ") " + clear + "\n        " + sync() +
               "return xl_jump(pc, " + hx(s) + ");";
    }
    std::string jump_redispatch(uint32_t s)
    {
        if (!cjump) return redispatch(s);
        dispatch_used = true;
        use_all = true;
        std::string w = dirty ? sync() : "";
        return "if (pc - " + hx(pfirst) + " < " + hx(pspan) + ") { " + w + "jsite_ = " + hx(s) + "; goto dispatch; }\n        " + sync() +
               "return xl_jump(pc, " + hx(s) + ");";
    }
    // Whatever follows an instruction that can fall through.
    std::string fall(const Insn& in, bool next_is_case)
    {
        uint32_t n = in.addr + in.len;
        if (owns(n)) {
            if (!next_is_case) return goto_own(n);
            edge(n);
            succ.push_back(n);
            return "[[fallthrough]];";
        }
        if (side) return sync() + "return xl_jump(" + hx(n) + ", " + hx(in.addr) + ");";
        bool other = p.owner.count(n) != 0;
        if (other) return leave(n, in.addr);
        tx.fell = true;
        return sync() + "rr_trap(" + hx(entry) + ", " + hx(n) + ", k_fell); return 0;";
    }

    // The callee and whatever it polls see R; after it, R holds the truth.
    void call(const Insn& in, const std::string& target_expr, bool direct_call)
    {
        uint32_t ret = in.addr + in.len;
        line("uint32_t sp_ = " + A(7) + " - 4u; " + setA(7, "sp_"));
        mwrite("sp_", 4, hx(ret));
        line(sync_clean());
        line("int f_ = xl_call_push(" + hx(ret) + ", " + A(7) + ");");
        line(loc ? "if (rd_poll_rec || bud < 1) XL_POLL();" : "XL_POLL();");
        if (direct_call) line("(void)rr_run(" + fname(in.target) + ", " + hx(in.target) + ");");
        else line("(void)rr_call_ind(" + target_expr + ", " + hx(in.addr) + ");");
        line("int e_ = xl_after_call(f_); if (e_) return e_;");
        line("pc = rr_ret_to;");
        if (loc) known = 0;
        // Back at the return address: the copies read there before being
        // written again are loaded (filled in once the routine is known).
        if (owns(ret) && !side) {
            flow = false;
            line("if (pc == " + hx(ret) + ") { " + reload_mark(ret) + " " + goto_own(ret) + " }");
            flow = true;
        } else if (pieces && routine_owns(ret)) {
            line("if (pc == " + hx(ret) + ") " + to_piece(ret));
        }
        if (side) {
            dispatch_used = true;
            line("LOAD_(); goto dispatch;");
        } else {
            line("if (pc - " + hx(first) + " < " + hx(span) + ") return xl_jump(pc, pc);\n        return xl_jump(pc, " +
                 hx(in.addr) + ");");
        }
    }

    static std::string reload_mark(uint32_t a) { return "@reload_" + up(a) + "@"; }

    void trap(uint32_t site, const char* which)
    {
        line(sync() + "rr_trap(" + hx(site) + ", 0u, " + which + ");");
    }

    // A conditional branch that follows an instruction which leaves its flags
    // of a known kind: tested here with that kind, on the way in from the
    // instruction; the branch's own case keeps the test of a kind known at run
    // time, for every other way in.
    bool fused_branch(const Insn& in)
    {
        uint32_t n = in.addr + in.len;
        if (!loc || known < 0 || !owns(n)) return false;
        auto it = insns.find(n);
        if (it == insns.end() || it->second.op != Op::Bcc || !owns(n + it->second.len)) return false;
        const Insn& b = it->second;
        line(charge());
        line(branch_if(cond(b.cond), b.target, n));
        line(goto_own(n + b.len));
        return true;
    }
    // The taken side of a conditional transfer; its poll leaves the flags of
    // the side that falls through as they were.
    std::string branch_if(const std::string& c, uint32_t t, uint32_t s)
    {
        int k0 = known, p0 = pred;
        std::string d = direct(t, s);
        known = k0;
        pred = p0;
        return "if (" + c + ") { " + d + " }";
    }
    // Emits one instruction; returns whether it can fall through.
    bool insn(const Insn& in, bool next_is_case);
    bool body(const Insn& in);
    void alu_result(Op op, int sz, const std::string& d, const std::string& s, std::string& r);
    void shift(const Insn& in);
    void bitop(const Insn& in);
    void bitfield(const Insn& in);
    void movem(const Insn& in);
};

void Gen::alu_result(Op op, int sz, const std::string& d, const std::string& s, std::string& r)
{
    r = t();
    std::string z = num(unsigned(sz)), h = FH();
    switch (op) {
    case Op::Add: case Op::Addi: case Op::Addq:
        if (!loc) { line("uint32_t " + r + " = xl_add(" + h + ", " + z + ", " + d + ", " + s + ");"); break; }
        line("uint32_t " + r + " = (" + d + " + " + s + ") & " + hx(xl_mask(sz)) + "; " + F("x") + " = xl_carry(" + z + ", " + d +
             ", " + s + "); " + setp(4, sz, d, s));
        break;
    case Op::Sub: case Op::Subi: case Op::Subq:
        if (!loc) { line("uint32_t " + r + " = xl_sub(" + h + ", " + z + ", " + d + ", " + s + ");"); break; }
        line("uint32_t " + r + " = (" + d + " - " + s + ") & " + hx(xl_mask(sz)) + "; " + F("x") + " = xl_borrow(" + z + ", " + d +
             ", " + s + "); " + setp(7, sz, d, s));
        break;
    case Op::Cmp: case Op::Cmpi:
        if (!loc) { line("(void)xl_cmp(" + h + ", " + z + ", " + d + ", " + s + ");"); break; }
        line(setp(7, sz, d, s));
        break;
    case Op::And: case Op::Andi: line("uint32_t " + r + " = " + d + " & " + s + "; " + logic(sz, r)); break;
    case Op::Or: case Op::Ori: line("uint32_t " + r + " = " + d + " | " + s + "; " + logic(sz, r)); break;
    case Op::Eor: case Op::Eori: line("uint32_t " + r + " = " + d + " ^ " + s + "; " + logic(sz, r)); break;
    default: break;
    }
}

void Gen::shift(const Insn& in)
{
    int sz = in.sz;
    std::string z = num(unsigned(sz)), h = FH();
    // Every form but ASL clears V: N and Z come from the result, C from the holder.
    auto shifted = [&](const std::string& s, int size, const std::string& r) {
        if (!loc || in.op == Op::Asl) {
            mline(s, false);
            return;
        }
        line(s + " " + setp(10, size, r, "cc.c"));
    };
    auto fn = [&](const std::string& x, const std::string& c) {
        switch (in.op) {
        case Op::Asl: return "xl_asl(" + h + ", " + z + ", " + x + ", " + c + ", true)";
        case Op::Lsl: return "xl_asl(" + h + ", " + z + ", " + x + ", " + c + ", false)";
        case Op::Asr: return "xl_asr(" + h + ", " + z + ", " + x + ", " + c + ")";
        case Op::Lsr: return "xl_lsr(" + h + ", " + z + ", " + x + ", " + c + ")";
        case Op::Rol: return "xl_rol(" + h + ", " + z + ", " + x + ", " + c + ", true)";
        case Op::Ror: return "xl_rol(" + h + ", " + z + ", " + x + ", " + c + ", false)";
        case Op::Roxl: return "xl_rox(" + h + ", " + z + ", " + x + ", " + c + ", true)";
        default: return "xl_rox(" + h + ", " + z + ", " + x + ", " + c + ", false)";
        }
    };
    if (in.mem) {
        std::string a;
        std::string d = read(in.ea[0], 2, &a);
        std::string r = t();
        shifted("uint32_t " + r + " = " + fn(d, "1u") + ";", 2, r);
        write(in.ea[0], 2, a, r);
        return;
    }
    std::string c = in.reg_count ? "(" + D(in.rx) + " & 63u)" : num(in.imm) + "u";
    std::string r = t();
    shifted("uint32_t " + r + " = " + fn(D(in.ry), c) + ";", sz, r);
    line(setDsz(in.ry, sz, r));
}

void Gen::bitop(const Insn& in)
{
    const Ea& e = in.ea[0];
    std::string bit = in.reg_count ? D(in.rx) : hx(in.imm);
    std::string setexpr;
    switch (in.op) {
    case Op::Bset: setexpr = " | "; break;
    case Op::Bclr: setexpr = " & ~"; break;
    case Op::Bchg: setexpr = " ^ "; break;
    default: break;
    }
    std::string b = t(), v;
    if (e.k == EaK::Dn) {
        line("uint32_t " + b + " = (" + bit + ") & 31u;");
        v = t();
        line("uint32_t " + v + " = " + D(e.reg) + ";");
        line(only_z("((" + v + " >> " + b + ") & 1u) == 0"));
        if (in.op != Op::Btst) line(setD(e.reg, v + setexpr + "(1u << " + b + ")"));
        return;
    }
    std::string a;
    v = read(e, 1, &a);
    line("uint32_t " + b + " = (" + bit + ") & 7u;");
    line(only_z("((" + v + " >> " + b + ") & 1u) == 0"));
    if (in.op != Op::Btst) mwrite(a, 1, "(" + v + setexpr + "(1u << " + b + ")) & 0xFFu");
}

void Gen::bitfield(const Insn& in)
{
    const Ea& e = in.ea[0];
    std::string o = t(), w = t(), f = t();
    line("uint32_t " + o + " = " + (in.bf_oreg ? D(in.bf_off & 7) : num(in.bf_off) + "u") + ";");
    if (in.bf_wreg) line("uint32_t " + w + " = " + D(in.bf_w & 7) + " & 31u; if (!" + w + ") " + w + " = 32u;");
    else line("uint32_t " + w + " = " + num(in.bf_w ? in.bf_w : 32) + "u;");
    const char* op = "XL_BF_TST";
    switch (in.op) {
    case Op::Bfchg: op = "XL_BF_CHG"; break;
    case Op::Bfclr: op = "XL_BF_CLR"; break;
    case Op::Bfset: op = "XL_BF_SET"; break;
    case Op::Bfins: op = "XL_BF_INS"; break;
    default: break;
    }
    std::string ins = in.op == Op::Bfins ? D(in.rx) : "0u";
    std::string where;
    if (e.k == EaK::Dn) {
        // Register fields never work on R itself (see on_register_file).
        touch(e.reg);
        where = "xl_bf_reg(" + FH() + ", " + std::string(op) + ", d" + num(e.reg);
    } else {
        where = "xl_bf_mem(" + FH() + ", " + std::string(op) + ", " + addr(e, 1);
    }
    mline("uint32_t " + f + " = " + where + ", " + o + ", " + w + ", " + ins + ");", false);
    unsigned d = in.rx;
    if (in.op == Op::Bfextu) line(setD(d, f));
    else if (in.op == Op::Bfexts)
        line(setD(d, w + " == 32u ? " + f + " : (" + f + " ^ (1u << (" + w + " - 1u))) - (1u << (" + w + " - 1u))"));
    else if (in.op == Op::Bfffo) line(setD(d, "xl_bf_ffo(" + o + ", " + f + ", " + w + ")"));
    else line("(void)" + f + ";");
}

void Gen::movem(const Insn& in)
{
    const Ea& e = in.ea[0];
    uint16_t mask = uint16_t(in.imm);
    std::string z = num(in.sz);
    std::string ra = t();
    if (in.to_mem && e.k == EaK::PreDec) {
        line("uint32_t " + ra + " = " + A(e.reg) + ";");
        std::string init = t();
        if (mask & (1u << (7 - e.reg))) line("uint32_t " + init + " = " + ra + ";");
        for (int i = 0; i < 16; ++i) {
            if (!(mask & (1u << i))) continue;
            unsigned reg = unsigned(15 - i);  // bit 0 is A7
            std::string val = (int(reg) == 8 + e.reg) ? init + " - " + z + "u" : Rg(reg);
            line(ra + " -= " + z + "u;");
            mwrite(ra, in.sz, val);
        }
        line(setA(e.reg, ra));
        return;
    }
    if (e.k == EaK::PostInc) line("uint32_t " + ra + " = " + A(e.reg) + ";");
    else line("uint32_t " + ra + " = " + addr(e, in.sz) + ";");
    for (unsigned reg = 0; reg < 16; ++reg) {
        if (!(mask & (1u << reg))) continue;
        if (in.to_mem) {
            mwrite(ra, in.sz, Rg(reg));
            line(ra + " += " + z + "u;");
        } else {
            std::string v = mread(ra, in.sz);
            line(ra + " += " + z + "u;");
            if (e.k == EaK::PostInc && int(reg) == 8 + e.reg) line("(void)" + v + ";");
            else line(setR(reg, "xl_sx(" + z + ", " + v + ")"));
        }
    }
    if (e.k == EaK::PostInc) line(setA(e.reg, ra));
}

bool Gen::insn(const Insn& in, bool next_is_case)
{
    // The ways in gathered so far in this round count too: a fall-through or a
    // forward branch then reaches its target in the same round, not the next.
    auto d = din.find(in.addr);
    auto n = dnew.find(in.addr);
    dirty = (d == din.end() ? 0 : d->second) | (n == dnew.end() ? 0 : n->second);
    succ.clear();
    use_all = false;
    known = -1;
    auto kn = knew.find(in.addr);
    auto ko = kold.find(in.addr);
    // Entries through the switch bring the flags as R holds them.
    pred = kn != knew.end() ? kn->second : ko != kold.end() ? ko->second : 0;
    line(charge());
    bool rf = loc && on_register_file(in);
    if (rf) {
        line(sync_clean());
        loc = false;
    }
    bool falls = body(in);
    if (rf) {
        loc = true;
        dirty = 0;
        known = 0;
        line("LOAD_();");
    }
    if (falls && fused_branch(in)) return true;
    if (falls) line(fall(in, next_is_case));
    return falls;
}

// The instruction itself; false when it never falls through.
bool Gen::body(const Insn& in)
{
    const Ea& a0 = in.ea[0];
    const Ea& a1 = in.ea[1];
    int sz = in.sz;
    std::string z = num(unsigned(sz)), h = FH();
    uint32_t S = in.addr;
    switch (in.op) {
    case Op::Move: {
        std::string v = read(a0, sz);
        std::string a = waddr(a1, sz);
        write(a1, sz, a, v);
        line(logic(sz, v));
        break;
    }
    case Op::Movea: {
        std::string v = read(a0, sz);
        line(setA(in.rx, "xl_sx(" + z + ", " + v + ")"));
        break;
    }
    case Op::Moveq: line(setD(in.rx, hx(in.imm)) + " " + logic(4, hx(in.imm))); break;
    case Op::Clr: {
        std::string a = waddr(a0, sz);
        write(a0, sz, a, "0u");
        line(loc ? logic(sz, "0u") : F("n") + " = 0; " + F("z") + " = 1; " + F("v") + " = 0; " + F("c") + " = 0;");
        break;
    }
    case Op::Lea: { std::string a = addr(a0, 4); line(setA(in.rx, a)); break; }
    case Op::Pea: {
        std::string a = addr(a0, 4);
        line("uint32_t sp_ = " + A(7) + " - 4u; " + setA(7, "sp_"));
        mwrite("sp_", 4, a);
        break;
    }
    case Op::Link:
        line("uint32_t sp_ = " + A(7) + " - 4u; " + setA(7, "sp_"));
        mwrite("sp_", 4, A(in.rx));
        line(setA(in.rx, "sp_") + " " + setA(7, "sp_ + " + hx(in.imm)));
        break;
    case Op::Unlk: {
        line("uint32_t sp_ = " + A(in.rx) + ";");
        std::string v = mread("sp_", 4);
        line(setA(7, "sp_ + 4u") + " " + setA(in.rx, v));
        break;
    }
    case Op::Exg: line("uint32_t x_ = " + Rg(in.rx) + "; " + setR(in.rx, Rg(in.ry)) + " " + setR(in.ry, "x_")); break;
    case Op::Swap:
        line("uint32_t v_ = " + D(in.rx) + "; v_ = (v_ << 16) | (v_ >> 16); " + setD(in.rx, "v_") + " " + logic(4, "v_"));
        break;
    case Op::Ext:
        if (sz == 2)
            line("uint32_t v_ = xl_sx(1, " + D(in.rx) + ") & 0xFFFFu; " + setDsz(in.rx, 2, "v_") + " " + logic(2, "v_"));
        else line("uint32_t v_ = xl_sx(2, " + D(in.rx) + "); " + setD(in.rx, "v_") + " " + logic(4, "v_"));
        break;
    case Op::Extb: line("uint32_t v_ = xl_sx(1, " + D(in.rx) + "); " + setD(in.rx, "v_") + " " + logic(4, "v_")); break;
    case Op::Movem: movem(in); break;
    case Op::Movep: {
        std::string a = t();
        line("uint32_t " + a + " = " + A(in.ry) + " + " + hx(in.imm) + ";");
        unsigned n = unsigned(sz);
        if (in.to_mem) {
            for (unsigned k = 0; k < n; ++k)
                mwrite(a + " + " + num(2 * k) + "u", 1, "(" + D(in.rx) + " >> " + num(8 * (n - 1 - k)) + ") & 0xFFu");
        } else {
            std::string v = t();
            line("uint32_t " + v + " = 0u;");
            for (unsigned k = 0; k < n; ++k) {
                std::string b = mread(a + " + " + num(2 * k) + "u", 1);
                line(v + " = (" + v + " << 8) | " + b + ";");
            }
            line(n == 2 ? setDsz(in.rx, 2, v) : setD(in.rx, v));
        }
        break;
    }
    case Op::Add: case Op::Sub: case Op::And: case Op::Or: case Op::Eor: case Op::Cmp:
    case Op::Addi: case Op::Subi: case Op::Andi: case Op::Ori: case Op::Eori: case Op::Cmpi: {
        std::string s = read(a0, sz);
        std::string a, d, r;
        d = read(a1, sz, &a);
        alu_result(in.op, sz, d, s, r);
        if (in.op != Op::Cmp && in.op != Op::Cmpi) write(a1, sz, a, r);
        break;
    }
    case Op::Addq: case Op::Subq: {
        const char* pm = in.op == Op::Addq ? " + " : " - ";
        if (a0.k == EaK::An) {
            line(setA(a0.reg, A(a0.reg) + pm + num(in.imm) + "u"));
            break;
        }
        std::string a, d, r;
        d = read(a0, sz, &a);
        alu_result(in.op, sz, d, num(in.imm) + "u", r);
        write(a0, sz, a, r);
        break;
    }
    case Op::Adda: case Op::Suba: {
        std::string s = read(a0, sz);
        line(setA(in.rx, A(in.rx) + (in.op == Op::Adda ? " + " : " - ") + "xl_sx(" + z + ", " + s + ")"));
        break;
    }
    case Op::Cmpa: {
        std::string s = read(a0, sz);
        if (loc) line(setp(7, 4, A(in.rx), "xl_sx(" + z + ", " + s + ")"));
        else line("(void)xl_cmp(" + h + ", 4, " + A(in.rx) + ", xl_sx(" + z + ", " + s + "));");
        break;
    }
    case Op::Cmpm: {
        Ea sy, sx;
        sy.k = sx.k = EaK::PostInc;
        sy.reg = in.ry;
        sx.reg = in.rx;
        std::string s = read(sy, sz);
        std::string d = read(sx, sz);
        if (loc) line(setp(7, sz, d, s));
        else line("(void)xl_cmp(" + h + ", " + z + ", " + d + ", " + s + ");");
        break;
    }
    case Op::Addx: case Op::Subx: {
        std::string f = std::string(in.op == Op::Addx ? "xl_addx(" : "xl_subx(") + h + ", ";
        if (!in.mem) {
            mline(setDsz(in.rx, sz, f + z + ", " + D(in.rx) + ", " + D(in.ry) + ")"), true);
            break;
        }
        Ea sy, sx;
        sy.k = sx.k = EaK::PreDec;
        sy.reg = in.ry;
        sx.reg = in.rx;
        std::string s = read(sy, sz);
        std::string a;
        std::string d = read(sx, sz, &a);
        std::string r = t();
        mline("uint32_t " + r + " = " + f + z + ", " + d + ", " + s + ");", true);
        mwrite(a, sz, r);
        break;
    }
    case Op::Neg: case Op::Negx: case Op::Not: case Op::Nbcd: {
        std::string a;
        std::string d = read(a0, sz, &a);
        std::string r = t();
        if (in.op == Op::Neg && loc)
            line("uint32_t " + r + " = (0u - " + d + ") & " + hx(xl_mask(sz)) + "; " + F("x") + " = " + r + " != 0; " +
                 setp(7, sz, "0u", d));
        else if (in.op == Op::Neg) line("uint32_t " + r + " = xl_neg(" + h + ", " + z + ", " + d + ");");
        else if (in.op == Op::Negx) mline("uint32_t " + r + " = xl_negx(" + h + ", " + z + ", " + d + ");", true);
        else if (in.op == Op::Not) line("uint32_t " + r + " = ~" + d + " & " + hx(xl_mask(sz)) + "; " + logic(sz, r));
        else mline("uint32_t " + r + " = xl_sbcd(" + h + ", 0u, " + d + ");", true);
        write(a0, sz, a, r);
        break;
    }
    case Op::Tst: { std::string v = read(a0, sz); line(logic(sz, v)); break; }
    case Op::Tas: {
        std::string a;
        std::string d = read(a0, 1, &a);
        if (loc) line(logic(1, d));
        else line(F("n") + " = (" + d + " >> 7) & 1u; " + F("z") + " = " + d + " == 0; " + F("v") + " = 0; " + F("c") + " = 0;");
        write(a0, 1, a, d + " | 0x80u");
        break;
    }
    case Op::Scc: {
        std::string v = t();
        line("uint32_t " + v + " = " + cond(in.cond) + " ? 0xFFu : 0u;");
        std::string a = waddr(a0, 1);
        write(a0, 1, a, v);
        break;
    }
    case Op::Chk: {
        std::string s = read(a0, sz);
        tx.userop = true;
        line("int32_t rv_ = int32_t(xl_sx(" + z + ", " + D(in.rx) + ")), bv_ = int32_t(xl_sx(" + z + ", " + s + "));");
        line("if (rv_ < 0 || rv_ > bv_) { " + F("n") + " = rv_ < 0; rr_trap(" + hx(S) + ", 0u, k_userop); }");
        break;
    }
    case Op::Cmp2: case Op::Chk2: {
        std::string a = addr(a0, sz);
        std::string lo = t(), hi = t(), v = t();
        std::string lov = mread(a, sz);
        std::string hiv = mread(a + " + " + z + "u", sz);
        line("int32_t " + lo + " = int32_t(xl_sx(" + z + ", " + lov + "));");
        line("int32_t " + hi + " = int32_t(xl_sx(" + z + ", " + hiv + "));");
        if (in.dl >= 8) line("int32_t " + v + " = int32_t(" + A(in.dl - 8u) + ");");
        else line("int32_t " + v + " = int32_t(xl_sx(" + z + ", " + D(in.dl) + "));");
        line(F("z") + " = " + v + " == " + lo + " || " + v + " == " + hi + "; " + F("c") + " = " + v + " < " + lo + " || " + v + " > " + hi + ";");
        if (in.op == Op::Chk2) {
            tx.userop = true;
            line("if (" + F("c") + ") rr_trap(" + hx(S) + ", 0u, k_userop);");
        }
        break;
    }
    case Op::Mulu: case Op::Muls: {
        std::string s = read(a0, 2);
        std::string p = "xl_mulw(" + h + ", " + (in.op == Op::Muls ? "true" : "false") + ", " + D(in.rx) + ", " + s + ")";
        if (loc) line(setD(in.rx, p) + " " + logic(4, D(in.rx)));
        else line(setD(in.rx, p));
        break;
    }
    case Op::Divu: case Op::Divs: {
        std::string s = read(a0, 2);
        bool sg = in.op == Op::Divs;
        (sg ? tx.sdiv : tx.udiv) = true;
        touch(in.rx);
        mline("xl_divw(" + FH() + ", " + std::string(sg ? "true" : "false") + ", " + D(in.rx) + ", " + s + ", " + (sg ? "k_sdiv0" : "k_udiv0") + ");", false);
        break;
    }
    case Op::Mull: {
        std::string s = read(a0, 4);
        touch(in.dl);
        touch(in.dh);
        mline("xl_mull(" + FH() + ", " + (in.is_signed ? "true" : "false") + ", " + (in.is64 ? "true" : "false") + ", " +
             D(in.dl) + ", " + D(in.dh) + ", " + s + ");", false);
        break;
    }
    case Op::Divl: {
        std::string s = read(a0, 4);
        (in.is_signed ? tx.sdiv : tx.udiv) = true;
        touch(in.dl);
        touch(in.dh);
        mline("xl_divl(" + FH() + ", " + (in.is_signed ? "true" : "false") + ", " + (in.is64 ? "true" : "false") + ", " +
             D(in.dl) + ", " + D(in.dh) + ", " + s + ", " + (in.is_signed ? "k_sdiv0" : "k_udiv0") + ");", false);
        break;
    }
    case Op::Asl: case Op::Asr: case Op::Lsl: case Op::Lsr:
    case Op::Rol: case Op::Ror: case Op::Roxl: case Op::Roxr: shift(in); break;
    case Op::Btst: case Op::Bchg: case Op::Bclr: case Op::Bset: bitop(in); break;
    case Op::Bftst: case Op::Bfextu: case Op::Bfchg: case Op::Bfexts:
    case Op::Bfclr: case Op::Bfffo: case Op::Bfset: case Op::Bfins: bitfield(in); break;
    case Op::Abcd: case Op::Sbcd: {
        std::string f = std::string(in.op == Op::Abcd ? "xl_abcd(" : "xl_sbcd(") + h + ", ";
        if (!in.mem) {
            line(setDsz(in.rx, 1, f + D(in.rx) + " & 0xFFu, " + D(in.ry) + " & 0xFFu)"));
            break;
        }
        unsigned sy = in.ry == 7 ? 2 : 1, sx = in.rx == 7 ? 2 : 1;
        line("uint32_t ay_ = " + A(in.ry) + " - " + num(sy) + "u; " + setA(in.ry, "ay_"));
        line("uint32_t ax_ = " + A(in.rx) + " - " + num(sx) + "u; " + setA(in.rx, "ax_"));
        std::string d = mread("ax_", 1);
        std::string s = mread("ay_", 1);
        mwrite("ax_", 1, f + d + ", " + s + ")");
        break;
    }
    case Op::Pack: case Op::Unpk: {
        bool pack = in.op == Op::Pack;
        if (!in.mem) {
            if (pack) line("uint32_t w_ = (" + D(in.ry) + " + " + hx(in.imm) + ") & 0xFFFFu; " + setDsz(in.rx, 1, "((w_ >> 4) & 0xF0u) | (w_ & 0x0Fu)"));
            else line("uint32_t b_ = " + D(in.ry) + " & 0xFFu; " + setDsz(in.rx, 2, "(((b_ & 0xF0u) << 4) | (b_ & 0x0Fu)) + " + hx(in.imm)));
            break;
        }
        unsigned sy = in.ry == 7 ? 2 : 1, sx = in.rx == 7 ? 2 : 1;
        if (pack) {
            line("uint32_t ay_ = " + A(in.ry) + " - " + num(sy) + "u; " + setA(in.ry, "ay_"));
            std::string lo = mread("ay_", 1);
            line("ay_ -= " + num(sy) + "u; " + setA(in.ry, "ay_"));
            std::string hi = mread("ay_", 1);
            line("uint32_t w_ = (((" + hi + " << 8) | " + lo + ") + " + hx(in.imm) + ") & 0xFFFFu;");
            line("uint32_t ax_ = " + A(in.rx) + " - " + num(sx) + "u; " + setA(in.rx, "ax_"));
            mwrite("ax_", 1, "((w_ >> 4) & 0xF0u) | (w_ & 0x0Fu)");
        } else {
            line("uint32_t ay_ = " + A(in.ry) + " - " + num(sy) + "u; " + setA(in.ry, "ay_"));
            std::string b = mread("ay_", 1);
            line("uint32_t w_ = ((((" + b + " & 0xF0u) << 4) | (" + b + " & 0x0Fu)) + " + hx(in.imm) + ") & 0xFFFFu;");
            line("uint32_t ax_ = " + A(in.rx) + " - " + num(sx) + "u; " + setA(in.rx, "ax_"));
            mwrite("ax_", 1, "w_ & 0xFFu");
            line("ax_ -= " + num(sx) + "u; " + setA(in.rx, "ax_"));
            mwrite("ax_", 1, "w_ >> 8");
        }
        break;
    }
    case Op::MoveFromSr: case Op::MoveFromCcr: {
        std::string a = waddr(a1, 2);
        write(a1, 2, a, in.op == Op::MoveFromSr ? "uint32_t(rr_pack_sr())" : "(rr_pack_sr() & 0xFFu)");
        break;
    }
    case Op::MoveToCcr: case Op::MoveToSr: {
        std::string s = read(a0, 2);
        line(std::string(in.op == Op::MoveToSr ? "xl_set_sr(" : "xl_set_ccr(") + s + ");");
        break;
    }
    case Op::OriSr: line("xl_set_sr(rr_pack_sr() | " + hx(in.imm) + ");"); break;
    case Op::AndiSr: line("xl_set_sr(rr_pack_sr() & " + hx(in.imm) + ");"); break;
    case Op::EoriSr: line("xl_set_sr(rr_pack_sr() ^ " + hx(in.imm) + ");"); break;
    case Op::OriCcr: line("xl_set_ccr(rr_pack_sr() | " + hx(in.imm) + ");"); break;
    case Op::AndiCcr: line("xl_set_ccr(rr_pack_sr() & " + hx(in.imm) + ");"); break;
    case Op::EoriCcr: line("xl_set_ccr(rr_pack_sr() ^ " + hx(in.imm) + ");"); break;
    case Op::Movec: {
        const char* slot = in.ctrl == 0x801 ? "R.vbr" : in.ctrl == 0x002 ? "R.cacr" : in.ctrl == 0x800 ? "R.usp" : nullptr;
        if (in.to_mem) {
            if (slot) line(std::string("rr_st32(") + slot + ", " + Rg(in.dl) + ");");
        } else {
            line(setR(in.dl, slot ? std::string("rr_ld32(") + slot + ")" : std::string("0u")));
        }
        break;
    }
    case Op::MoveUsp:
        if (in.to_mem) line("rr_st32(R.usp, " + A(in.rx) + ");");
        else line(setA(in.rx, "rr_ld32(R.usp)"));
        break;
    case Op::Moves: {
        if (in.to_mem) {
            std::string a = addr(a1, sz);
            mwrite(a, sz, Rg(in.dl) + " & " + hx(xl_mask(sz)));
        } else {
            std::string v = read(a1, sz);
            if (in.dl >= 8) line(setA(in.dl - 8u, "xl_sx(" + z + ", " + v + ")"));
            else line(setDsz(in.dl, sz, v));
        }
        break;
    }
    case Op::Cas: {
        std::string a;
        std::string d = read(a1, sz, &a);
        line("(void)xl_cmp(" + h + ", " + z + ", " + d + ", " + D(in.dl) + ");");
        line("if (" + F("z") + ") xl_wr(" + a + ", " + z + ", " + D(in.dh) + " & " + hx(xl_mask(sz)) + "); else " +
             setDsz(in.dl, sz, d));
        break;
    }
    case Op::Cas2: {
        line("uint32_t p1_ = " + Rg(in.rn1) + ", p2_ = " + Rg(in.rn2) + ";");
        line("uint32_t m1_ = xl_rd(p1_, " + z + "), m2_ = xl_rd(p2_, " + z + ");");
        line("(void)xl_cmp(" + h + ", " + z + ", m1_, " + D(in.dl) + ");");
        line("if (" + F("z") + ") (void)xl_cmp(" + h + ", " + z + ", m2_, " + D(in.dc2) + ");");
        line("if (" + F("z") + ") { xl_wr(p1_, " + z + ", " + D(in.dh) + " & " + hx(xl_mask(sz)) + "); xl_wr(p2_, " + z +
             ", " + D(in.du2) + " & " + hx(xl_mask(sz)) + "); }");
        line("else { " + setDsz(in.dl, sz, "m1_") + " " + setDsz(in.dc2, sz, "m2_") + " }");
        break;
    }
    case Op::Trap: tx.userop = true; trap(S, "k_userop"); break;
    case Op::Trapv: tx.userop = true; line("if (" + F("v") + ") rr_trap(" + hx(S) + ", 0u, k_userop);"); break;
    case Op::Trapcc: tx.userop = true; line("if (" + cond(in.cond) + ") rr_trap(" + hx(S) + ", 0u, k_userop);"); break;
    case Op::Stop: line("xl_set_sr(" + hx(in.imm) + "); rr_budget = 0; XL_POLL();"); break;
    case Op::Reset: case Op::Nop: break;
    case Op::Invalid: case Op::Illegal: case Op::Bkpt: case Op::ALine: case Op::FLine: case Op::Callm: case Op::Rtm:
        tx.invalid = true;
        trap(S, "k_invalid");
        break;
    case Op::Aux:
        line("uint32_t o_ = R.aux; R.aux = o_ & ~" + hx(in.imm) + ";");
        line(branch_if("(o_ & " + hx(in.cond) + ") == 0", in.target, S));
        break;
    // ---- control transfers ----
    case Op::Bcc: line(branch_if(cond(in.cond), in.target, S)); break;
    case Op::Dbcc: {
        line("if (!" + cond(in.cond) + ") {");
        line("    uint32_t w_ = (" + Dw(in.rx) + " - 1u) & 0xFFFFu; " + setDsz(in.rx, 2, "w_"));
        line("    " + branch_if("w_ != 0xFFFFu", in.target, S));
        line("}");
        break;
    }
    case Op::Bra: line(direct(in.target, S)); return false;
    case Op::Jmp: {
        if (in.flow == Flow::Jump) { line(direct(in.target, S)); return false; }
        std::string a = addr(a0, 4);
        line("pc = " + a + ";");
        line(poll());
        line(jump_redispatch(S));
        return false;
    }
    case Op::Bsr: case Op::Jsr: {
        if (in.flow == Flow::Call) {
            bool dc = !side && p.entry_index.count(in.target);
            call(in, hx(in.target), dc);
        } else {
            std::string tg = addr(a0, 4);
            call(in, tg, false);
        }
        return false;
    }
    case Op::Rts: case Op::Rtr: case Op::Rtd: {
        if (in.op == Op::Rtr) {
            line("uint32_t cs_ = " + A(7) + ";");
            std::string c = mread("cs_", 2);
            // The write-back must see the new A7: built in that order.
            std::string pop = setA(7, "cs_ + 2u") + " ";
            line(pop + sync_clean() + "xl_set_ccr(" + c + ");" + (loc ? " LOAD_();" : ""));
            if (loc) known = 0;
        }
        line("uint32_t sp_ = " + A(7) + ";");
        std::string r = mread("sp_", 4);
        line("pc = " + r + "; rr_st32(R.pc, pc); " + setA(7, "sp_ + 4u"));
        if (loc) line(sync_clean());
        if (in.op == Op::Rtd) {
            std::string release = "int m_ = xl_return(pc, " + A(7) + "); " + setA(7, A(7) + " + " + hx(in.imm));
            line(release + " if (m_) { " + sync() + "return 1; }");
        } else {
            line("if (xl_return(pc, " + A(7) + ")) return 1;");
        }
        line(poll());
        line(redispatch(S, true));
        return false;
    }
    case Op::Rte: line(sync() + "return rr_rte();"); return false;
    default:
        tx.invalid = true;
        trap(S, "k_invalid");
        break;
    }
    return true;
}

// The routine's copies: the registers its text names, the flags, the budget.
struct Copies {
    bool d[8] = {}, a[8] = {}, cc = false, pend = false, view = false;
};
Copies copies_in(const std::string& text)
{
    Copies c;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        char k = text[i], n = text[i + 1];
        bool start = i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_');
        if (!start) continue;
        bool end = i + 2 >= text.size() || !(std::isalnum(static_cast<unsigned char>(text[i + 2])) || text[i + 2] == '_');
        if ((k == 'd' || k == 'a') && n >= '0' && n <= '7' && end) (k == 'd' ? c.d : c.a)[n - '0'] = true;
        if (k == 'c' && n == 'c' && end) c.cc = true;
        if ((k == 'f' && text.compare(i, 3, "f1_") == 0) || (k == 'f' && text.compare(i, 3, "f2_") == 0) ||
            (k == 'k' && n == '_'))
            c.pend = true;
        if (text.compare(i, 4, "mv_,") == 0) c.view = true;
    }
    return c;
}

// What one instruction's text does with the copies (bits as in Gen's changed
// sets): use, the copies it may read before it writes them (a write-back reads
// the copies it stores); kill, the copies it surely writes first. A write
// counts as sure only as a plain statement of the instruction's own block,
// ahead of every goto and return in it, and when the copy is not named on the
// right; every other mention is a use. A helper handed the flag holder uses
// all five. The pending N Z V C (k_, f1_, f2_) count as one copy,
// started anew by a plain store of its kind.
struct UseKill {
    uint32_t use = 0, kill = 0;
};
constexpr uint32_t k_all_copies = (1u << 21) - 1;
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool names_word(const std::string& s, size_t from, size_t to, const std::string& w)
{
    for (size_t at = s.find(w, from); at != std::string::npos && at + w.size() <= to; at = s.find(w, at + 1)) {
        bool start = at == 0 || !ident_char(s[at - 1]);
        bool end = at + w.size() >= s.size() || !ident_char(s[at + w.size()]);
        if (start && end) return true;
    }
    return false;
}
UseKill use_kill(const std::string& b)
{
    UseKill u;
    int depth = 0;
    bool left = false;
    size_t stmt = 0;  // where the current statement begins
    for (size_t i = 0; i < b.size(); ++i) {
        char c = b[i];
        if (c == '{' || c == '}' || c == ';' || c == '\n') {
            depth += c == '{' ? 1 : c == '}' ? -1 : 0;
            stmt = i + 1;
            continue;
        }
        if (!ident_char(c) || (i > 0 && ident_char(b[i - 1]))) continue;
        size_t j = i;
        while (j < b.size() && ident_char(b[j])) ++j;
        std::string w = b.substr(i, j - i);
        size_t next = j;
        std::string before = b.substr(stmt, i - stmt);
        before.erase(0, before.find_first_not_of(' '));
        size_t end = b.find(';', j);
        if (end == std::string::npos) end = b.size();
        bool sure = depth == 0 && !left;
        uint32_t bits = 0;
        bool killing = false;
        if (w == "goto" || w == "return") {
            left = true;
        } else if (w.size() == 2 && (w[0] == 'd' || w[0] == 'a') && w[1] >= '0' && w[1] <= '7') {
            bits = 1u << ((w[0] == 'a' ? 8 : 0) + (w[1] - '0'));
            killing = sure && before.empty() && b.compare(j, 3, " = ") == 0 && b[j + 3] != '=' &&
                      !names_word(b, j, end, w);
        } else if (w == "cc" && j + 1 < b.size() && b[j] == '.') {
            size_t f = std::string("xnzvc").find(b[j + 1]);
            bits = f == std::string::npos ? Gen::k_flags : Gen::k_fx << f;
            next = j + 2;
            killing = sure && before.empty() && b.compare(next, 3, " = ") == 0 && b[next + 3] != '=' &&
                      !names_word(b, next, end, "cc");
        } else if (w == "cc") {
            bits = Gen::k_flags;
        } else if (w == "k_" || w == "f1_" || w == "f2_") {
            // The pending N Z V C: a plain store of the kind starts a new state.
            bits = Gen::k_nzvc;
            killing = w == "k_" && sure && before.empty() && b.compare(j, 3, " = ") == 0 && b[j + 3] != '=' &&
                      !names_word(b, j, end, "k_") && !names_word(b, j, end, "f1_") && !names_word(b, j, end, "f2_");
        }
        if (killing) u.kill |= bits & ~u.use;
        else u.use |= bits & ~u.kill;
        i = next - 1;
    }
    return u;
}

// The copies live on entry to each instruction: read on some path before they
// are written again. The switch may enter any case, so an instruction that
// enters it with its copies as they stand needs all of them.
std::vector<uint32_t> live_in(const std::vector<uint32_t>& addrs, const std::vector<std::string>& bodies,
                              const std::vector<std::vector<uint32_t>>& succs, const std::vector<bool>& alls)
{
    std::map<uint32_t, size_t> at;
    for (size_t i = 0; i < addrs.size(); ++i) at[addrs[i]] = i;
    std::vector<UseKill> uk;
    for (auto& b : bodies) uk.push_back(use_kill(b));
    std::vector<uint32_t> live(addrs.size(), 0);
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = addrs.size(); i-- > 0;) {
            uint32_t out = alls[i] ? k_all_copies : 0;
            for (uint32_t s : succs[i]) {
                auto it = at.find(s);
                out |= it == at.end() ? k_all_copies : live[it->second];
            }
            uint32_t l = uk[i].use | (out & ~uk[i].kill);
            if (l != live[i]) {
                live[i] = l;
                changed = true;
            }
        }
    }
    return live;
}

}  // namespace

std::string routine_text(const Program& p, const std::map<uint32_t, Insn>& insns, const std::vector<uint32_t>& addrs,
                         const std::vector<uint32_t>& whole, const Pieces* pieces, uint32_t entry,
                         const std::string& name, const Side* side, Texts& tx)
{
    Gen g(p, insns, addrs, whole, pieces, side != nullptr, entry, tx);
    g.sd = side;
    std::vector<std::string> bodies;
    std::vector<std::vector<uint32_t>> succs;
    std::vector<bool> alls;
    std::string all;
    // Emitted again until the changed sets on entry to each instruction settle
    // (they only grow; with the ways in of the current round counted, a few
    // rounds even for long straight runs).
    for (;;) {
        bodies.clear();
        succs.clear();
        alls.clear();
        all.clear();
        g.dnew.clear();
        g.kold = g.knew;
        g.knew.clear();
        for (size_t i = 0; i < addrs.size(); ++i) {
            const Insn& in = insns.at(addrs[i]);
            g.o.clear();
            g.tmp = 0;
            bool next_case = i + 1 < addrs.size() && addrs[i + 1] == in.addr + in.len;
            g.insn(in, next_case);
            bodies.push_back(g.o);
            succs.push_back(g.succ);
            alls.push_back(g.use_all);
            all += g.o;
        }
        if (g.dnew == g.din) break;
        g.din = g.dnew;
    }
    Copies c = copies_in(all);
    std::string decl, load;
    // The loads of the copies in set m (the view and the budget always).
    auto loads = [&c](uint32_t m) {
        std::string l;
        for (unsigned r = 0; r < 16; ++r)
            if ((r < 8 ? c.d : c.a)[r & 7] && (m & (1u << r)))
                l += std::string(r < 8 ? "d" : "a") + num(r & 7) + " = " + (r < 8 ? "xl_d(" : "xl_a(") + num(r & 7) + "); ";
        if (c.cc && (m & Gen::k_fx)) l += "cc.x = R.x; ";
        if (c.pend && (m & Gen::k_nzvc)) l += "k_ = 0u; f1_ = xl_raw_of_r(); ";
        if (c.view) l += "mv_ = xl_view_now(); ";
        return l + "bud = rr_budget;";
    };
    // The side routine loads every copy at its head. A routine entered at its
    // entry loads only what is live there and goes straight to its case; any
    // other start loads every copy and takes the switch.
    for (unsigned r = 0; r < 8; ++r) {
        for (int k = 0; k < 2; ++k) {
            if (!(k ? c.a : c.d)[r]) continue;
            std::string v = std::string(k ? "a" : "d") + num(r), acc = k ? "xl_a(" : "xl_d(";
            decl += "    uint32_t " + v + " = " + (side ? acc + num(r) + ")" : std::string("0")) + ";\n";
        }
    }
    if (c.cc) decl += side ? "    [[maybe_unused]] xl_cc cc{R.x, 0u, 0u, 0u, 0u};\n" : "    [[maybe_unused]] xl_cc cc{};\n";
    if (c.pend)
        decl += side ? "    [[maybe_unused]] uint32_t k_ = 0u, f1_ = xl_raw_of_r(), f2_ = 0u;\n"
                     : "    [[maybe_unused]] uint32_t k_ = 0u, f1_ = 0u, f2_ = 0u;\n";
    if (c.view) decl += side ? "    xl_view mv_ = xl_view_now();\n" : "    xl_view mv_{};\n";
    decl += side ? "    int32_t bud = rr_budget;\n" : "    int32_t bud = 0;\n";
    load = loads(k_all_copies);
    // After a call, back at its return address: only what is live there.
    std::vector<uint32_t> live = live_in(addrs, bodies, succs, alls);
    const std::string mark = Gen::reload_mark(0).substr(0, 8);
    for (auto& b : bodies) {
        for (size_t at = b.find(mark); at != std::string::npos; at = b.find(mark, at)) {
            size_t end = b.find('@', at + 1);
            uint32_t a = uint32_t(std::stoul(b.substr(at + mark.size(), end - at - mark.size()), nullptr, 16));
            size_t i = size_t(std::lower_bound(addrs.begin(), addrs.end(), a) - addrs.begin());
            b.replace(at, end + 1 - at, loads(live[i]));
        }
    }

    std::string o = "#define LOAD_() do { " + load + " } while (0)\n";
    o += std::string(pieces ? "static " : "") + "int " + name + "(uint32_t pc)\n{\n";
    if (side)
        o += "    if (pc == " + hx(entry) + ") std::fprintf(stderr, k_side_msg, rr_frame);\n";
    else if (!pieces)
        o += "    if (pc == " + hx(entry) + " && rd_on) { int r_ = rd_hook(" + hx(entry) + "); if (r_) return r_; }\n";
    o += decl;
    if (g.cjump) o += "    uint32_t jsite_ = pc;\n";
    // Entered at its entry, a routine loads only what is live there. When
    // nothing comes back to the switch it goes straight to its case; otherwise
    // through the switch, which then stays the one way into every loop that
    // runs through it (a way into the middle of such a loop would leave the
    // compiler an irreducible graph, which it optimises poorly).
    bool again = g.dispatch_used;
    bool has_entry = std::binary_search(addrs.begin(), addrs.end(), entry);
    if (!side && !has_entry) {
        o += "    " + load + "\n";
    } else if (!side) {
        size_t e = size_t(std::lower_bound(addrs.begin(), addrs.end(), entry) - addrs.begin());
        if (again) {
            o += "    if (pc == " + hx(entry) + ") { " + loads(live[e]) + " } else { " + load + " }\n";
        } else {
            g.labels.insert(entry);
            o += "    if (pc == " + hx(entry) + ") { " + loads(live[e]) + " goto " + lbl(entry) + "; }\n";
            o += "    " + load + "\n";
        }
    }
    if (again && !side) o += "dispatch:\n";
    else if (g.dispatch_used) o += "dispatch:\n";
    o += "    switch (pc) {\n";
    for (size_t i = 0; i < addrs.size(); ++i) {
        const Insn& in = insns.at(addrs[i]);
        o += "    case " + hx(in.addr) + ": ";
        if (g.labels.count(in.addr)) o += lbl(in.addr) + ": ";
        std::string b = bodies[i];
        const std::string ft = "        [[fallthrough]];\n";
        bool falls = b.size() >= ft.size() && b.compare(b.size() - ft.size(), ft.size(), ft) == 0;
        if (falls) b.resize(b.size() - ft.size());
        o += "{  // " + disasm(in) + "\n" + b + "    }\n";
        if (falls) o += "        [[fallthrough]];\n";
    }
    // The switch is entered clean, so only the budget can have changed here.
    o += std::string("    default: break;\n    }\n    rr_budget = bud;\n    return xl_jump(pc, ") + (g.cjump ? "jsite_" : "pc") + ");\n";
    o += "}\n#undef LOAD_\n\n";
    return o;
}

}  // namespace m68k::emit
