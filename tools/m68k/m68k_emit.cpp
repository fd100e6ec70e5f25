// Emits C++ text from the divided program: one function per routine, the
// dispatch tables and the side routine. Every instruction is its own block;
// guest arithmetic goes through the unsigned helpers of translated/xl_rt.h.
#include <algorithm>
#include <cstdio>
#include "m68k_prog.h"

namespace m68k {
namespace {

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
std::string lbl(uint32_t a) { return "i_" + up(a); }
std::string num(unsigned v) { return std::to_string(v); }

std::string c_string(const std::string& s)
{
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '\n') o += "\\n";
        else if (c == '\\') o += "\\\\";
        else if (c == '"') o += "\\\"";
        else if (c < 0x20 || c >= 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\%03o", c);
            o += b;
        } else o += char(c);
    }
    return o + "\"";
}

const char* cond_text(unsigned c)
{
    static const char* const t[16] = {
        "1", "0", "(!R.c && !R.z)", "(R.c || R.z)", "!R.c", "R.c", "!R.z", "R.z",
        "!R.v", "R.v", "!R.n", "R.n", "(R.n == R.v)", "(R.n != R.v)", "(R.n == R.v && !R.z)", "(R.z || R.n != R.v)"};
    return t[c & 15];
}

struct Texts {
    bool fell = false, invalid = false, userop = false, udiv = false, sdiv = false;
};

struct Gen {
    const Program& p;
    const std::map<uint32_t, Insn>& insns;
    const std::vector<uint32_t>& own;   // addresses of this routine, ascending
    bool side;
    uint32_t entry, first, span;
    const Side* sd = nullptr;
    std::set<uint32_t> labels;
    bool dispatch_used = false;
    Texts& tx;
    std::string o;
    int tmp = 0;

    Gen(const Program& prog, const std::map<uint32_t, Insn>& in, const std::vector<uint32_t>& addrs, bool is_side,
        uint32_t e, Texts& t)
        : p(prog), insns(in), own(addrs), side(is_side), entry(e), tx(t)
    {
        first = own.front();
        span = own.back() - first + 1;
        for (uint32_t a : own) {
            auto it = insns.find(a);
            if (it != insns.end() && it->second.op == Op::Jmp && it->second.flow == Flow::JumpInd) cjump = !side;
        }
    }
    // A computed jump whose target lies in this routine but is none of its
    // instructions is reported with the jump as its site.
    bool cjump = false;

    bool owns(uint32_t a) const { return std::binary_search(own.begin(), own.end(), a); }
    std::string t() { return "t" + std::to_string(tmp++); }
    void line(const std::string& s) { o += "        " + s + "\n"; }

    // ---- operands -----------------------------------------------------------
    std::string addr(const Ea& e, int sz)
    {
        std::string v = t();
        unsigned step = (e.reg == 7 && sz == 1) ? 2u : unsigned(sz);
        switch (e.k) {
        case EaK::Ind: line("uint32_t " + v + " = xl_a(" + num(e.reg) + ");"); break;
        case EaK::PostInc:
            line("uint32_t " + v + " = xl_a(" + num(e.reg) + "); xl_set_a(" + num(e.reg) + ", " + v + " + " + num(step) + "u);");
            break;
        case EaK::PreDec:
            line("uint32_t " + v + " = xl_a(" + num(e.reg) + ") - " + num(step) + "u; xl_set_a(" + num(e.reg) + ", " + v + ");");
            break;
        case EaK::AbsW: case EaK::AbsL: return hx(e.val);
        case EaK::Idx: {
            std::string base = e.base ? "xl_a(" + num(e.reg) + ") + " : "";
            std::string idx;
            if (e.xreg >= 0) {
                idx = std::string(e.xlong ? "xl_r(" : "xl_rw(") + num(unsigned(e.xreg)) + ")";
                if (e.scale > 1) idx += " * " + num(e.scale) + "u";
            }
            std::string expr;
            if (e.mi == 0) expr = base + hx(e.disp) + (idx.empty() ? "" : " + " + idx);
            else if (e.mi == 1)
                expr = "xl_rd(" + base + hx(e.disp) + (idx.empty() ? "" : " + " + idx) + ", 4) + " + hx(e.od);
            else
                expr = "xl_rd(" + base + hx(e.disp) + ", 4)" + (idx.empty() ? "" : " + " + idx) + " + " + hx(e.od);
            if (e.mi == 0 && !e.base && idx.empty()) return hx(e.disp);
            line("uint32_t " + v + " = " + expr + ";");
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
        case EaK::Dn: { std::string v = t(); line("uint32_t " + v + " = xl_d(" + num(e.reg) + ")" + m + ";"); return v; }
        case EaK::An: { std::string v = t(); line("uint32_t " + v + " = xl_a(" + num(e.reg) + ")" + m + ";"); return v; }
        default: break;
        }
        std::string a = addr(e, sz);
        if (a_out) *a_out = a;
        std::string v = t();
        line("uint32_t " + v + " = xl_rd(" + a + ", " + num(unsigned(sz)) + ");");
        return v;
    }
    static uint32_t xl_mask(int sz) { return sz == 1 ? 0xFFu : sz == 2 ? 0xFFFFu : 0xFFFFFFFFu; }
    void write(const Ea& e, int sz, const std::string& a, const std::string& v)
    {
        if (e.k == EaK::Dn) line("xl_set_dsz(" + num(e.reg) + ", " + num(unsigned(sz)) + ", " + v + ");");
        else if (e.k == EaK::An) line("xl_set_a(" + num(e.reg) + ", xl_sx(" + num(unsigned(sz)) + ", " + v + "));");
        else line("xl_wr(" + a + ", " + num(unsigned(sz)) + ", " + v + ");");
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
        labels.insert(t);
        return "goto " + lbl(t) + ";";
    }
    // Leaving for a constant target that this routine does not own.
    std::string leave(uint32_t t, uint32_t s)
    {
        if (!side) {
            auto e = p.entry_index.find(t);
            if (e != p.entry_index.end()) return stop_test(t, s) + "return rr_tail(" + fname(t) + ", " + hx(t) + ");";
        }
        return "return rr_jump(" + hx(t) + ", " + hx(s) + ");";
    }
    std::string direct(uint32_t t, uint32_t s)
    {
        std::string r = t <= s ? "XL_POLL(); " : "";
        if (owns(t)) return r + goto_own(t);
        return r + leave(t, s);
    }
    std::string redispatch(uint32_t s)
    {
        dispatch_used = true;
        if (side) return "goto dispatch;";
        std::string clear = cjump ? "{ jsite_ = pc; goto dispatch; }" : "goto dispatch;";
        return "if (pc - " + hx(first) + " < " + hx(span) + ") " + clear + "\n        return rr_jump(pc, " + hx(s) + ");";
    }
    std::string jump_redispatch(uint32_t s)
    {
        if (!cjump) return redispatch(s);
        dispatch_used = true;
        return "if (pc - " + hx(first) + " < " + hx(span) + ") { jsite_ = " + hx(s) + "; goto dispatch; }\n        return rr_jump(pc, " + hx(s) + ");";
    }
    // Whatever follows an instruction that can fall through.
    std::string fall(const Insn& in, bool next_is_case)
    {
        uint32_t n = in.addr + in.len;
        if (owns(n)) return next_is_case ? "[[fallthrough]];" : goto_own(n);
        if (side) return "return rr_jump(" + hx(n) + ", " + hx(in.addr) + ");";
        bool other = p.owner.count(n) != 0;
        if (other) return leave(n, in.addr);
        tx.fell = true;
        return "rr_trap(" + hx(entry) + ", " + hx(n) + ", k_fell); return 0;";
    }

    void call(const Insn& in, const std::string& target_expr, bool direct_call)
    {
        uint32_t ret = in.addr + in.len;
        line("uint32_t sp_ = xl_a(7) - 4u; xl_set_a(7, sp_); xl_wr(sp_, 4, " + hx(ret) + ");");
        line("int f_ = rr_call_push(" + hx(ret) + ");");
        line("XL_POLL();");
        if (direct_call) line("(void)rr_run(" + fname(in.target) + ", " + hx(in.target) + ");");
        else line("(void)rr_call_ind(" + target_expr + ", " + hx(in.addr) + ");");
        line("int e_ = rr_after_call(f_); if (e_) return e_;");
        line("pc = rr_ret_to;");
        if (owns(ret) && !side) line("if (pc == " + hx(ret) + ") " + goto_own(ret));
        line(redispatch(in.addr));
    }

    void trap(uint32_t site, const char* which)
    {
        line(std::string("rr_trap(") + hx(site) + ", 0u, " + which + ");");
    }

    // Emits one instruction; returns whether it can fall through.
    bool insn(const Insn& in, bool next_is_case);
    void alu_result(Op op, int sz, const std::string& d, const std::string& s, std::string& r);
    void shift(const Insn& in);
    void bitop(const Insn& in);
    void bitfield(const Insn& in);
    void movem(const Insn& in);
};

void Gen::alu_result(Op op, int sz, const std::string& d, const std::string& s, std::string& r)
{
    r = t();
    std::string z = num(unsigned(sz));
    switch (op) {
    case Op::Add: case Op::Addi: case Op::Addq: line("uint32_t " + r + " = xl_add(" + z + ", " + d + ", " + s + ");"); break;
    case Op::Sub: case Op::Subi: case Op::Subq: line("uint32_t " + r + " = xl_sub(" + z + ", " + d + ", " + s + ");"); break;
    case Op::Cmp: case Op::Cmpi: line("(void)xl_cmp(" + z + ", " + d + ", " + s + ");"); break;
    case Op::And: case Op::Andi: line("uint32_t " + r + " = " + d + " & " + s + "; xl_logic(" + z + ", " + r + ");"); break;
    case Op::Or: case Op::Ori: line("uint32_t " + r + " = " + d + " | " + s + "; xl_logic(" + z + ", " + r + ");"); break;
    case Op::Eor: case Op::Eori: line("uint32_t " + r + " = " + d + " ^ " + s + "; xl_logic(" + z + ", " + r + ");"); break;
    default: break;
    }
}

void Gen::shift(const Insn& in)
{
    int sz = in.sz;
    std::string z = num(unsigned(sz));
    auto fn = [&](const std::string& x, const std::string& c) {
        switch (in.op) {
        case Op::Asl: return "xl_asl(" + z + ", " + x + ", " + c + ", true)";
        case Op::Lsl: return "xl_asl(" + z + ", " + x + ", " + c + ", false)";
        case Op::Asr: return "xl_asr(" + z + ", " + x + ", " + c + ")";
        case Op::Lsr: return "xl_lsr(" + z + ", " + x + ", " + c + ")";
        case Op::Rol: return "xl_rol(" + z + ", " + x + ", " + c + ", true)";
        case Op::Ror: return "xl_rol(" + z + ", " + x + ", " + c + ", false)";
        case Op::Roxl: return "xl_rox(" + z + ", " + x + ", " + c + ", true)";
        default: return "xl_rox(" + z + ", " + x + ", " + c + ", false)";
        }
    };
    if (in.mem) {
        std::string a;
        std::string d = read(in.ea[0], 2, &a);
        std::string r = t();
        line("uint32_t " + r + " = " + fn(d, "1u") + ";");
        write(in.ea[0], 2, a, r);
        return;
    }
    std::string c = in.reg_count ? "(xl_d(" + num(in.rx) + ") & 63u)" : num(in.imm) + "u";
    std::string r = t();
    line("uint32_t " + r + " = " + fn("xl_d(" + num(in.ry) + ")", c) + ";");
    line("xl_set_dsz(" + num(in.ry) + ", " + z + ", " + r + ");");
}

void Gen::bitop(const Insn& in)
{
    const Ea& e = in.ea[0];
    std::string bit = in.reg_count ? "xl_d(" + num(in.rx) + ")" : hx(in.imm);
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
        line("uint32_t " + v + " = xl_d(" + num(e.reg) + ");");
        line("R.z = ((" + v + " >> " + b + ") & 1u) == 0;");
        if (in.op != Op::Btst) line("xl_set_d(" + num(e.reg) + ", " + v + setexpr + "(1u << " + b + "));");
        return;
    }
    std::string a;
    v = read(e, 1, &a);
    line("uint32_t " + b + " = (" + bit + ") & 7u;");
    line("R.z = ((" + v + " >> " + b + ") & 1u) == 0;");
    if (in.op != Op::Btst) line("xl_wr(" + a + ", 1, (" + v + setexpr + "(1u << " + b + ")) & 0xFFu);");
}

void Gen::bitfield(const Insn& in)
{
    const Ea& e = in.ea[0];
    std::string o = t(), w = t(), f = t();
    line("uint32_t " + o + " = " + (in.bf_oreg ? "xl_d(" + num(in.bf_off & 7) + ")" : num(in.bf_off) + "u") + ";");
    if (in.bf_wreg) line("uint32_t " + w + " = xl_d(" + num(in.bf_w & 7) + ") & 31u; if (!" + w + ") " + w + " = 32u;");
    else line("uint32_t " + w + " = " + num(in.bf_w ? in.bf_w : 32) + "u;");
    const char* op = "XL_BF_TST";
    switch (in.op) {
    case Op::Bfchg: op = "XL_BF_CHG"; break;
    case Op::Bfclr: op = "XL_BF_CLR"; break;
    case Op::Bfset: op = "XL_BF_SET"; break;
    case Op::Bfins: op = "XL_BF_INS"; break;
    default: break;
    }
    std::string ins = in.op == Op::Bfins ? "xl_d(" + num(in.rx) + ")" : "0u";
    std::string where = e.k == EaK::Dn ? "xl_bf_reg(" + std::string(op) + ", " + num(e.reg) : "xl_bf_mem(" + std::string(op) + ", " + addr(e, 1);
    line("uint32_t " + f + " = " + where + ", " + o + ", " + w + ", " + ins + ");");
    std::string d = num(in.rx);
    if (in.op == Op::Bfextu) line("xl_set_d(" + d + ", " + f + ");");
    else if (in.op == Op::Bfexts)
        line("xl_set_d(" + d + ", " + w + " == 32u ? " + f + " : (" + f + " ^ (1u << (" + w + " - 1u))) - (1u << (" + w + " - 1u)));");
    else if (in.op == Op::Bfffo) line("xl_set_d(" + d + ", xl_bf_ffo(" + o + ", " + f + ", " + w + "));");
    else line("(void)" + f + ";");
}

void Gen::movem(const Insn& in)
{
    const Ea& e = in.ea[0];
    uint16_t mask = uint16_t(in.imm);
    std::string z = num(in.sz);
    std::string ra = t();
    if (in.to_mem && e.k == EaK::PreDec) {
        line("uint32_t " + ra + " = xl_a(" + num(e.reg) + ");");
        std::string init = t();
        if (mask & (1u << (7 - e.reg))) line("uint32_t " + init + " = " + ra + ";");
        for (int i = 0; i < 16; ++i) {
            if (!(mask & (1u << i))) continue;
            int reg = 15 - i;  // bit 0 is A7
            std::string val = (reg == 8 + e.reg) ? init + " - " + z + "u" : "xl_r(" + num(unsigned(reg)) + ")";
            line(ra + " -= " + z + "u; xl_wr(" + ra + ", " + z + ", " + val + ");");
        }
        line("xl_set_a(" + num(e.reg) + ", " + ra + ");");
        return;
    }
    if (e.k == EaK::PostInc) line("uint32_t " + ra + " = xl_a(" + num(e.reg) + ");");
    else line("uint32_t " + ra + " = " + addr(e, in.sz) + ";");
    for (int reg = 0; reg < 16; ++reg) {
        if (!(mask & (1u << reg))) continue;
        if (in.to_mem) {
            line("xl_wr(" + ra + ", " + z + ", xl_r(" + num(unsigned(reg)) + ")); " + ra + " += " + z + "u;");
        } else {
            std::string v = t();
            line("uint32_t " + v + " = xl_rd(" + ra + ", " + z + "); " + ra + " += " + z + "u;");
            if (e.k == EaK::PostInc && reg == 8 + e.reg) line("(void)" + v + ";");
            else line("xl_set_r(" + num(unsigned(reg)) + ", xl_sx(" + z + ", " + v + "));");
        }
    }
    if (e.k == EaK::PostInc) line("xl_set_a(" + num(e.reg) + ", " + ra + ");");
}

bool Gen::insn(const Insn& in, bool next_is_case)
{
    const Ea& a0 = in.ea[0];
    const Ea& a1 = in.ea[1];
    int sz = in.sz;
    std::string z = num(unsigned(sz));
    uint32_t S = in.addr;
    line("rr_budget -= 1;");
    switch (in.op) {
    case Op::Move: {
        std::string v = read(a0, sz);
        std::string a = waddr(a1, sz);
        write(a1, sz, a, v);
        line("xl_logic(" + z + ", " + v + ");");
        break;
    }
    case Op::Movea: {
        std::string v = read(a0, sz);
        line("xl_set_a(" + num(in.rx) + ", xl_sx(" + z + ", " + v + "));");
        break;
    }
    case Op::Moveq: line("xl_set_d(" + num(in.rx) + ", " + hx(in.imm) + "); xl_logic(4, " + hx(in.imm) + ");"); break;
    case Op::Clr: {
        std::string a = waddr(a0, sz);
        write(a0, sz, a, "0u");
        line("R.n = 0; R.z = 1; R.v = 0; R.c = 0;");
        break;
    }
    case Op::Lea: line("xl_set_a(" + num(in.rx) + ", " + addr(a0, 4) + ");"); break;
    case Op::Pea: {
        std::string a = addr(a0, 4);
        line("uint32_t sp_ = xl_a(7) - 4u; xl_set_a(7, sp_); xl_wr(sp_, 4, " + a + ");");
        break;
    }
    case Op::Link:
        line("uint32_t sp_ = xl_a(7) - 4u; xl_set_a(7, sp_); xl_wr(sp_, 4, xl_a(" + num(in.rx) + ")); xl_set_a(" +
             num(in.rx) + ", sp_); xl_set_a(7, sp_ + " + hx(in.imm) + ");");
        break;
    case Op::Unlk:
        line("uint32_t sp_ = xl_a(" + num(in.rx) + "); uint32_t v_ = xl_rd(sp_, 4); xl_set_a(7, sp_ + 4u); xl_set_a(" +
             num(in.rx) + ", v_);");
        break;
    case Op::Exg: line("uint32_t x_ = xl_r(" + num(in.rx) + "); xl_set_r(" + num(in.rx) + ", xl_r(" + num(in.ry) + ")); xl_set_r(" + num(in.ry) + ", x_);"); break;
    case Op::Swap: line("uint32_t v_ = xl_d(" + num(in.rx) + "); v_ = (v_ << 16) | (v_ >> 16); xl_set_d(" + num(in.rx) + ", v_); xl_logic(4, v_);"); break;
    case Op::Ext:
        if (sz == 2) line("uint32_t v_ = xl_sx(1, xl_d(" + num(in.rx) + ")) & 0xFFFFu; xl_set_dw(" + num(in.rx) + ", v_); xl_logic(2, v_);");
        else line("uint32_t v_ = xl_sx(2, xl_d(" + num(in.rx) + ")); xl_set_d(" + num(in.rx) + ", v_); xl_logic(4, v_);");
        break;
    case Op::Extb: line("uint32_t v_ = xl_sx(1, xl_d(" + num(in.rx) + ")); xl_set_d(" + num(in.rx) + ", v_); xl_logic(4, v_);"); break;
    case Op::Movem: movem(in); break;
    case Op::Movep: {
        std::string a = t();
        line("uint32_t " + a + " = xl_a(" + num(in.ry) + ") + " + hx(in.imm) + ";");
        unsigned n = unsigned(sz);
        if (in.to_mem) {
            for (unsigned k = 0; k < n; ++k)
                line("xl_wr(" + a + " + " + num(2 * k) + "u, 1, (xl_d(" + num(in.rx) + ") >> " + num(8 * (n - 1 - k)) + ") & 0xFFu);");
        } else {
            std::string v = t();
            line("uint32_t " + v + " = 0u;");
            for (unsigned k = 0; k < n; ++k)
                line(v + " = (" + v + " << 8) | xl_rd(" + a + " + " + num(2 * k) + "u, 1);");
            line(std::string(n == 2 ? "xl_set_dw(" : "xl_set_d(") + num(in.rx) + ", " + v + ");");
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
            line("xl_set_a(" + num(a0.reg) + ", xl_a(" + num(a0.reg) + ")" + pm + num(in.imm) + "u);");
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
        line("xl_set_a(" + num(in.rx) + ", xl_a(" + num(in.rx) + ")" + (in.op == Op::Adda ? " + " : " - ") + "xl_sx(" + z + ", " + s + "));");
        break;
    }
    case Op::Cmpa: {
        std::string s = read(a0, sz);
        line("(void)xl_cmp(4, xl_a(" + num(in.rx) + "), xl_sx(" + z + ", " + s + "));");
        break;
    }
    case Op::Cmpm: {
        Ea sy, sx;
        sy.k = sx.k = EaK::PostInc;
        sy.reg = in.ry;
        sx.reg = in.rx;
        std::string s = read(sy, sz);
        std::string d = read(sx, sz);
        line("(void)xl_cmp(" + z + ", " + d + ", " + s + ");");
        break;
    }
    case Op::Addx: case Op::Subx: {
        const char* f = in.op == Op::Addx ? "xl_addx(" : "xl_subx(";
        if (!in.mem) {
            line("xl_set_dsz(" + num(in.rx) + ", " + z + ", " + f + z + ", xl_d(" + num(in.rx) + "), xl_d(" + num(in.ry) + ")));");
            break;
        }
        Ea sy, sx;
        sy.k = sx.k = EaK::PreDec;
        sy.reg = in.ry;
        sx.reg = in.rx;
        std::string s = read(sy, sz);
        std::string a;
        std::string d = read(sx, sz, &a);
        line("xl_wr(" + a + ", " + z + ", " + f + z + ", " + d + ", " + s + "));");
        break;
    }
    case Op::Neg: case Op::Negx: case Op::Not: case Op::Nbcd: {
        std::string a;
        std::string d = read(a0, sz, &a);
        std::string r = t();
        if (in.op == Op::Neg) line("uint32_t " + r + " = xl_neg(" + z + ", " + d + ");");
        else if (in.op == Op::Negx) line("uint32_t " + r + " = xl_negx(" + z + ", " + d + ");");
        else if (in.op == Op::Not) line("uint32_t " + r + " = ~" + d + " & " + hx(xl_mask(sz)) + "; xl_logic(" + z + ", " + r + ");");
        else line("uint32_t " + r + " = xl_sbcd(0u, " + d + ");");
        write(a0, sz, a, r);
        break;
    }
    case Op::Tst: { std::string v = read(a0, sz); line("xl_logic(" + z + ", " + v + ");"); break; }
    case Op::Tas: {
        std::string a;
        std::string d = read(a0, 1, &a);
        line("R.n = (" + d + " >> 7) & 1u; R.z = " + d + " == 0; R.v = 0; R.c = 0;");
        write(a0, 1, a, d + " | 0x80u");
        break;
    }
    case Op::Scc: {
        std::string v = t();
        line("uint32_t " + v + " = " + cond_text(in.cond) + " ? 0xFFu : 0u;");
        std::string a = waddr(a0, 1);
        write(a0, 1, a, v);
        break;
    }
    case Op::Chk: {
        std::string s = read(a0, sz);
        tx.userop = true;
        line("int32_t rv_ = int32_t(xl_sx(" + z + ", xl_d(" + num(in.rx) + "))), bv_ = int32_t(xl_sx(" + z + ", " + s + "));");
        line("if (rv_ < 0 || rv_ > bv_) { R.n = rv_ < 0; rr_trap(" + hx(S) + ", 0u, k_userop); }");
        break;
    }
    case Op::Cmp2: case Op::Chk2: {
        std::string a = addr(a0, sz);
        std::string lo = t(), hi = t(), v = t();
        line("int32_t " + lo + " = int32_t(xl_sx(" + z + ", xl_rd(" + a + ", " + z + ")));");
        line("int32_t " + hi + " = int32_t(xl_sx(" + z + ", xl_rd(" + a + " + " + z + "u, " + z + ")));");
        if (in.dl >= 8) line("int32_t " + v + " = int32_t(xl_a(" + num(in.dl - 8u) + "));");
        else line("int32_t " + v + " = int32_t(xl_sx(" + z + ", xl_d(" + num(in.dl) + ")));");
        line("R.z = " + v + " == " + lo + " || " + v + " == " + hi + "; R.c = " + v + " < " + lo + " || " + v + " > " + hi + ";");
        if (in.op == Op::Chk2) {
            tx.userop = true;
            line("if (R.c) rr_trap(" + hx(S) + ", 0u, k_userop);");
        }
        break;
    }
    case Op::Mulu: case Op::Muls: {
        std::string s = read(a0, 2);
        line("xl_set_d(" + num(in.rx) + ", xl_mulw(" + (in.op == Op::Muls ? "true" : "false") + ", xl_d(" + num(in.rx) + "), " + s + "));");
        break;
    }
    case Op::Divu: case Op::Divs: {
        std::string s = read(a0, 2);
        bool sg = in.op == Op::Divs;
        (sg ? tx.sdiv : tx.udiv) = true;
        line("xl_divw(" + std::string(sg ? "true" : "false") + ", " + num(in.rx) + ", " + s + ", " + (sg ? "k_sdiv0" : "k_udiv0") + ");");
        break;
    }
    case Op::Mull: {
        std::string s = read(a0, 4);
        line(std::string("xl_mull(") + (in.is_signed ? "true" : "false") + ", " + (in.is64 ? "true" : "false") + ", " +
             num(in.dl) + ", " + num(in.dh) + ", " + s + ");");
        break;
    }
    case Op::Divl: {
        std::string s = read(a0, 4);
        (in.is_signed ? tx.sdiv : tx.udiv) = true;
        line(std::string("xl_divl(") + (in.is_signed ? "true" : "false") + ", " + (in.is64 ? "true" : "false") + ", " +
             num(in.dl) + ", " + num(in.dh) + ", " + s + ", " + (in.is_signed ? "k_sdiv0" : "k_udiv0") + ");");
        break;
    }
    case Op::Asl: case Op::Asr: case Op::Lsl: case Op::Lsr:
    case Op::Rol: case Op::Ror: case Op::Roxl: case Op::Roxr: shift(in); break;
    case Op::Btst: case Op::Bchg: case Op::Bclr: case Op::Bset: bitop(in); break;
    case Op::Bftst: case Op::Bfextu: case Op::Bfchg: case Op::Bfexts:
    case Op::Bfclr: case Op::Bfffo: case Op::Bfset: case Op::Bfins: bitfield(in); break;
    case Op::Abcd: case Op::Sbcd: {
        const char* f = in.op == Op::Abcd ? "xl_abcd(" : "xl_sbcd(";
        if (!in.mem) {
            line("xl_set_db(" + num(in.rx) + ", " + f + "xl_d(" + num(in.rx) + ") & 0xFFu, xl_d(" + num(in.ry) + ") & 0xFFu));");
            break;
        }
        unsigned sy = in.ry == 7 ? 2 : 1, sx = in.rx == 7 ? 2 : 1;
        line("uint32_t ay_ = xl_a(" + num(in.ry) + ") - " + num(sy) + "u; xl_set_a(" + num(in.ry) + ", ay_);");
        line("uint32_t ax_ = xl_a(" + num(in.rx) + ") - " + num(sx) + "u; xl_set_a(" + num(in.rx) + ", ax_);");
        line("uint32_t d_ = xl_rd(ax_, 1); uint32_t s_ = xl_rd(ay_, 1);");
        line(std::string("xl_wr(ax_, 1, ") + f + "d_, s_));");
        break;
    }
    case Op::Pack: case Op::Unpk: {
        bool pack = in.op == Op::Pack;
        if (!in.mem) {
            if (pack) line("uint32_t w_ = (xl_d(" + num(in.ry) + ") + " + hx(in.imm) + ") & 0xFFFFu; xl_set_db(" + num(in.rx) + ", ((w_ >> 4) & 0xF0u) | (w_ & 0x0Fu));");
            else line("uint32_t b_ = xl_d(" + num(in.ry) + ") & 0xFFu; xl_set_dw(" + num(in.rx) + ", (((b_ & 0xF0u) << 4) | (b_ & 0x0Fu)) + " + hx(in.imm) + ");");
            break;
        }
        unsigned sy = in.ry == 7 ? 2 : 1, sx = in.rx == 7 ? 2 : 1;
        if (pack) {
            line("uint32_t ay_ = xl_a(" + num(in.ry) + ") - " + num(sy) + "u; xl_set_a(" + num(in.ry) + ", ay_); uint32_t lo_ = xl_rd(ay_, 1);");
            line("ay_ -= " + num(sy) + "u; xl_set_a(" + num(in.ry) + ", ay_); uint32_t hi_ = xl_rd(ay_, 1);");
            line("uint32_t w_ = (((hi_ << 8) | lo_) + " + hx(in.imm) + ") & 0xFFFFu;");
            line("uint32_t ax_ = xl_a(" + num(in.rx) + ") - " + num(sx) + "u; xl_set_a(" + num(in.rx) + ", ax_); xl_wr(ax_, 1, ((w_ >> 4) & 0xF0u) | (w_ & 0x0Fu));");
        } else {
            line("uint32_t ay_ = xl_a(" + num(in.ry) + ") - " + num(sy) + "u; xl_set_a(" + num(in.ry) + ", ay_); uint32_t b_ = xl_rd(ay_, 1);");
            line("uint32_t w_ = ((((b_ & 0xF0u) << 4) | (b_ & 0x0Fu)) + " + hx(in.imm) + ") & 0xFFFFu;");
            line("uint32_t ax_ = xl_a(" + num(in.rx) + ") - " + num(sx) + "u; xl_set_a(" + num(in.rx) + ", ax_); xl_wr(ax_, 1, w_ & 0xFFu);");
            line("ax_ -= " + num(sx) + "u; xl_set_a(" + num(in.rx) + ", ax_); xl_wr(ax_, 1, w_ >> 8);");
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
            if (slot) line(std::string("rr_st32(") + slot + ", xl_r(" + num(in.dl) + "));");
        } else {
            line("xl_set_r(" + num(in.dl) + ", " + (slot ? std::string("rr_ld32(") + slot + ")" : std::string("0u")) + ");");
        }
        break;
    }
    case Op::MoveUsp:
        if (in.to_mem) line("rr_st32(R.usp, xl_a(" + num(in.rx) + "));");
        else line("xl_set_a(" + num(in.rx) + ", rr_ld32(R.usp));");
        break;
    case Op::Moves: {
        if (in.to_mem) {
            std::string a = addr(a1, sz);
            line("xl_wr(" + a + ", " + z + ", xl_r(" + num(in.dl) + ") & " + hx(xl_mask(sz)) + ");");
        } else {
            std::string v = read(a1, sz);
            if (in.dl >= 8) line("xl_set_a(" + num(in.dl - 8u) + ", xl_sx(" + z + ", " + v + "));");
            else line("xl_set_dsz(" + num(in.dl) + ", " + z + ", " + v + ");");
        }
        break;
    }
    case Op::Cas: {
        std::string a;
        std::string d = read(a1, sz, &a);
        line("(void)xl_cmp(" + z + ", " + d + ", xl_d(" + num(in.dl) + "));");
        line("if (R.z) xl_wr(" + a + ", " + z + ", xl_d(" + num(in.dh) + ") & " + hx(xl_mask(sz)) + "); else xl_set_dsz(" + num(in.dl) + ", " + z + ", " + d + ");");
        break;
    }
    case Op::Cas2: {
        line("uint32_t p1_ = xl_r(" + num(in.rn1) + "), p2_ = xl_r(" + num(in.rn2) + ");");
        line("uint32_t m1_ = xl_rd(p1_, " + z + "), m2_ = xl_rd(p2_, " + z + ");");
        line("(void)xl_cmp(" + z + ", m1_, xl_d(" + num(in.dl) + "));");
        line("if (R.z) (void)xl_cmp(" + z + ", m2_, xl_d(" + num(in.dc2) + "));");
        line("if (R.z) { xl_wr(p1_, " + z + ", xl_d(" + num(in.dh) + ") & " + hx(xl_mask(sz)) + "); xl_wr(p2_, " + z +
             ", xl_d(" + num(in.du2) + ") & " + hx(xl_mask(sz)) + "); }");
        line("else { xl_set_dsz(" + num(in.dl) + ", " + z + ", m1_); xl_set_dsz(" + num(in.dc2) + ", " + z + ", m2_); }");
        break;
    }
    case Op::Trap: tx.userop = true; trap(S, "k_userop"); break;
    case Op::Trapv: tx.userop = true; line("if (R.v) rr_trap(" + hx(S) + ", 0u, k_userop);"); break;
    case Op::Trapcc: tx.userop = true; line(std::string("if (") + cond_text(in.cond) + ") rr_trap(" + hx(S) + ", 0u, k_userop);"); break;
    case Op::Stop: line("xl_set_sr(" + hx(in.imm) + "); rr_budget = 0; XL_POLL();"); break;
    case Op::Reset: case Op::Nop: break;
    case Op::Invalid: case Op::Illegal: case Op::Bkpt: case Op::ALine: case Op::FLine: case Op::Callm: case Op::Rtm:
        tx.invalid = true;
        trap(S, "k_invalid");
        break;
    case Op::Aux:
        line("uint32_t o_ = R.aux; R.aux = o_ & ~" + hx(in.imm) + ";");
        line("if ((o_ & " + hx(in.cond) + ") == 0) { " + direct(in.target, S) + " }");
        break;
    // ---- control transfers ----
    case Op::Bcc: line(std::string("if (") + cond_text(in.cond) + ") { " + direct(in.target, S) + " }"); break;
    case Op::Dbcc:
        line(std::string("if (!") + cond_text(in.cond) + ") {");
        line("    uint32_t w_ = (xl_dw(" + num(in.rx) + ") - 1u) & 0xFFFFu; xl_set_dw(" + num(in.rx) + ", w_);");
        line("    if (w_ != 0xFFFFu) { " + direct(in.target, S) + " }");
        line("}");
        break;
    case Op::Bra: line(direct(in.target, S)); return false;
    case Op::Jmp:
        if (in.flow == Flow::Jump) { line(direct(in.target, S)); return false; }
        line("pc = " + addr(a0, 4) + ";");
        line("XL_POLL();");
        line(jump_redispatch(S));
        return false;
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
    case Op::Rts: case Op::Rtr: case Op::Rtd:
        if (in.op == Op::Rtr)
            line("uint32_t cs_ = xl_a(7); uint32_t cc_ = xl_rd(cs_, 2); xl_set_a(7, cs_ + 2u); xl_set_ccr(cc_);");
        line("uint32_t sp_ = xl_a(7); pc = xl_rd(sp_, 4); rr_st32(R.pc, pc); xl_set_a(7, sp_ + 4u);");
        if (in.op == Op::Rtd) {
            line("int m_ = rr_return(pc); xl_set_a(7, xl_a(7) + " + hx(in.imm) + "); if (m_) return 1;");
        } else {
            line("if (rr_return(pc)) return 1;");
        }
        line("XL_POLL();");
        line(redispatch(S));
        return false;
    case Op::Rte: line("return rr_rte();"); return false;
    default:
        tx.invalid = true;
        trap(S, "k_invalid");
        break;
    }
    line(fall(in, next_is_case));
    return true;
}

// A whole routine (or the side routine) as text.
std::string routine_text(const Program& p, const std::map<uint32_t, Insn>& insns, const std::vector<uint32_t>& addrs,
                         uint32_t entry, const std::string& name, const Side* side, Texts& tx)
{
    Gen g(p, insns, addrs, side != nullptr, entry, tx);
    g.sd = side;
    std::vector<std::string> bodies;
    for (size_t i = 0; i < addrs.size(); ++i) {
        const Insn& in = insns.at(addrs[i]);
        g.o.clear();
        g.tmp = 0;
        bool next_case = i + 1 < addrs.size() && addrs[i + 1] == in.addr + in.len;
        g.insn(in, next_case);
        bodies.push_back(g.o);
    }
    std::string o = "int " + name + "(uint32_t pc)\n{\n";
    if (side)
        o += "    if (pc == " + hx(entry) + ") std::fprintf(stderr, k_side_msg, rr_frame);\n";
    else
        o += "    if (pc == " + hx(entry) + " && rd_on) { int r_ = rd_hook(" + hx(entry) + "); if (r_) return r_; }\n";
    if (g.cjump) o += "    uint32_t jsite_ = pc;\n";
    if (g.dispatch_used) o += "dispatch:\n";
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
    o += std::string("    default: break;\n    }\n    return rr_jump(pc, ") + (g.cjump ? "jsite_" : "pc") + ");\n}\n\n";
    return o;
}

std::string texts_decl(const Texts& t)
{
    std::string o;
    if (t.fell) o += "static const char k_fell[] = \"fell off function end\";\n";
    if (t.invalid) o += "static const char k_invalid[] = \"invalid instruction (data disassembled as code)\";\n";
    if (t.userop) o += "static const char k_userop[] = \"unimplemented userop __m68k_trap\";\n";
    if (t.udiv) o += "static const char k_udiv0[] = \"unsigned divide by zero\";\n";
    if (t.sdiv) o += "static const char k_sdiv0[] = \"signed divide by zero\";\n";
    return o;
}

const char* k_banner = "// Generated by m68k_xlat from a 68020 program image. Do not edit; never commit.\n";

}  // namespace

bool emit_program(const Program& p, const Options& opt, std::vector<OutFile>& out, std::string& err)
{
    if (p.sides.size() > 1) {
        err = "at most one side routine is supported";
        return false;
    }
    unsigned units = opt.units ? opt.units : 1;
    size_t per = (p.routines.size() + units - 1) / units;
    if (per == 0) per = 1;

    std::string decls = k_banner;
    decls += "#pragma once\n#include \"translated/xl_rt.h\"\n#include \"translated/rr_tables.h\"\n\n";
    for (auto& r : p.routines) decls += "int " + fname(r.entry) + "(uint32_t pc);\n";
    for (auto& s : p.sides) {
        decls += "int " + s.side.fn + "(uint32_t pc);\n";
        decls += "extern const rr_fn " + s.side.table + "[];\n";
    }
    out.push_back({"xl_decls.h", decls});

    for (unsigned u = 0; u < units; ++u) {
        Texts tx;
        std::string body;
        for (size_t i = u * per; i < std::min(p.routines.size(), size_t(u + 1) * per); ++i) {
            const Routine& r = p.routines[i];
            body += routine_text(p, p.insns, r.addrs, r.entry, fname(r.entry), nullptr, tx);
        }
        char name[32];
        std::snprintf(name, sizeof name, "xl_unit_%02u.cpp", u + 1);
        out.push_back({name, std::string(k_banner) + "#include \"xl_decls.h\"\n\n" + texts_decl(tx) + "\n" + body});
    }

    // Dispatch tables: every owned address ascending, its routine's index.
    std::string d = std::string(k_banner) + "#include \"xl_decls.h\"\n\n";
    d += "extern const int32_t rr_ia_n = " + std::to_string(p.owner.size()) + ";\n";
    d += "extern const uint32_t rr_ia_[] = {\n";
    std::string fi = "extern const uint32_t rr_if_[] = {\n";
    size_t k = 0;
    for (auto& [a, idx] : p.owner) {
        d += hx(a) + (++k % 8 ? ", " : ",\n");
        fi += std::to_string(idx) + (k % 16 ? ", " : ",\n");
    }
    if (p.owner.empty()) {
        d += "0u";
        fi += "0u";
    }
    d += "\n};\n" + fi + "\n};\nextern const rr_fn rr_fnp_[] = {\n";
    for (auto& r : p.routines) d += "    " + fname(r.entry) + ",\n";
    d += "    nullptr,\n};\n";
    out.push_back({"xl_dispatch.cpp", d});

    std::string s = std::string(k_banner) + "#include <cstdio>\n#include \"xl_decls.h\"\n\n";
    if (p.sides.empty()) {
        s += "rr_fn qf_crate_entry(uint32_t pc)\n{\n    (void)pc;\n    return nullptr;\n}\n";
    } else {
        const auto& sc = p.sides[0];
        Texts tx;
        std::vector<uint32_t> addrs;
        for (auto& kv : sc.insns) addrs.push_back(kv.first);
        std::string body = routine_text(p, sc.insns, addrs, sc.side.first, sc.side.fn, &sc.side, tx);
        s += texts_decl(tx) + "static const char k_side_msg[] = " + c_string(sc.side.message) + ";\n\n" + body;
        uint32_t n = sc.side.last - sc.side.first + 1;
        s += "extern const rr_fn " + sc.side.table + "[] = {\n";
        for (uint32_t i = 0; i < n; ++i) {
            s += sc.insns.count(sc.side.first + i) ? sc.side.fn : "nullptr";
            s += (i + 1) % 8 ? ", " : ",\n";
        }
        s += "\n};\n\n";
        s += "rr_fn " + sc.side.lookup + "(uint32_t pc)\n{\n    uint32_t i = pc - " + hx(sc.side.first) + ";\n    if (i > " +
             hx(n - 1) + ") return nullptr;\n    return " + sc.side.table + "[i];\n}\n";
    }
    out.push_back({"xl_side.cpp", s});

    std::string m = "# routines: index entry first last count reason\n";
    for (size_t i = 0; i < p.routines.size(); ++i) {
        const Routine& r = p.routines[i];
        char b[96];
        std::snprintf(b, sizeof b, "%zu %X %X %X %zu ", i, r.entry, r.first(), r.last(), r.addrs.size());
        m += b + r.reason + "\n";
    }
    m += "# statistics\n";
    m += "routines " + std::to_string(p.routines.size()) + "\naddresses " + std::to_string(p.owner.size()) + "\n";
    for (auto& [key, v] : p.stats) m += key + " " + std::to_string(v) + "\n";
    m += "# warnings\n";
    for (auto& w : p.warnings) m += w + "\n";
    out.push_back({"xl_manifest.txt", m});
    return true;
}

}  // namespace m68k
