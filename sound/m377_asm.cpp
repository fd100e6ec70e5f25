/*
 * Assembles source text into a 512 KiB memory image in two passes over the same statement code.
 * The first pass only advances the output address, which fixes the labels and the addressing mode
 * of each address operand; the second evaluates every expression again with all symbols known and
 * stores the bytes. Both passes must produce the same length for each line, or the labels of the
 * first would be wrong in the second. Errors are thrown from wherever they are found and turned
 * into a message with the line number at the entry point at the end.
 */
#include "sound/m377_asm.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "sound/m377_optable.h"

namespace {

using M = m377_mode;
// Output addresses run from 0 to 0x7FFFF and index the image directly.
constexpr uint32_t k_image_size = 0x80000;

// Carries a finished message. It does not derive from std::exception, so m377_assemble catches it
// separately.
struct asm_error {
    std::string text;
};

std::string lower(std::string s) {
    // The cast matters: std::tolower is undefined for the negative values a plain char may hold.
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// Also strips the carriage return that std::getline leaves on lines ending in CR LF. A blank
// string gives an empty one.
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Splits at top-level commas (not inside parentheses or brackets).
std::vector<std::string> split_commas(const std::string& s) {
    std::vector<std::string> out;
    int depth = 0;
    std::string cur;
    for (char ch : s) {
        if (ch == '(' || ch == '[') depth++;
        if (ch == ')' || ch == ']') depth--;
        if (ch == ',' && depth == 0) {
            out.push_back(trim(cur));
            cur.clear();
        } else {
            cur += ch;
        }
    }
    // Empty input gives no operands at all, while a trailing comma gives an empty last one: "a,"
    // becomes "a" and "".
    if (!trim(cur).empty() || !out.empty()) out.push_back(trim(cur));
    return out;
}

std::string hex(uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%X", v);
    return b;
}

// Lets statement tell a constant definition from an instruction whose operand happens to contain
// an equals sign.
bool is_name(const std::string& s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    for (char ch : s)
        if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_')) return false;
    return true;
}

// The state of one assembly. Symbols and chosen modes survive from the first pass to the second,
// while the address, widths and line number start again in each.
struct assembler {
    // Keys are lower case, since definitions and lookups both lower the name; labels and constants
    // share this one table.
    std::map<std::string, uint32_t> syms;
    std::map<int, M> chosen;  // mode picked in the first pass, by line
    uint32_t pc = 0;
    // Assumed accumulator and index widths in bytes, 1 or 2. They decide how long immediates are
    // and follow the source text from top to bottom, not the program's flow.
    int msize = 1, xsize = 1;
    int pass = 1;
    int line_no = 0;
    std::vector<uint8_t> image;

    [[noreturn]] void fail(const std::string& what) { throw asm_error{"line " + std::to_string(line_no) + ": " + what}; }

    uint32_t number(const std::string& digits, int base) {
        // Thirty-two digits are enough for any 32-bit value in binary. A long hex or decimal
        // number can still overflow std::stoull, whose exception m377_assemble reports.
        if (digits.size() > 32) fail("number too large: " + digits);
        uint64_t v = std::stoull(digits, nullptr, base);
        if (v > 0xFFFFFFFFu) fail("number too large: " + digits);
        return static_cast<uint32_t>(v);
    }

    // Returns false when a symbol is not known yet (first pass only).
    bool eval(const std::string& text, uint32_t* out) {
        std::string s = trim(text);
        if (s.empty()) fail("missing expression");
        // Terms are added or subtracted from left to right modulo 2^32, so "0-1" is 0xFFFFFFFF. An
        // expression cannot begin with a sign.
        uint32_t total = 0;
        bool known = true;
        size_t i = 0;
        int sign = 1;
        while (i < s.size()) {
            while (i < s.size() && s[i] == ' ') i++;
            uint32_t v = 0;
            if (s[i] == '$' || (s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X'))) {
                i += s[i] == '$' ? 1 : 2;
                size_t st = i;
                while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) i++;
                if (st == i) fail("bad number in '" + s + "'");
                v = number(s.substr(st, i - st), 16);
            } else if (s[i] == '%') {
                size_t st = ++i;
                while (i < s.size() && (s[i] == '0' || s[i] == '1')) i++;
                if (st == i) fail("bad number in '" + s + "'");
                v = number(s.substr(st, i - st), 2);
            } else if (std::isdigit(static_cast<unsigned char>(s[i]))) {
                size_t st = i;
                while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) i++;
                v = number(s.substr(st, i - st), 10);
            } else if (s[i] == '*') {
                // The address at the moment of evaluation, so in a .byte list each item sees its
                // own address.
                v = pc;
                i++;
            } else if (std::isalpha(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '.') {
                size_t st = i;
                while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '.')) i++;
                std::string name = lower(s.substr(st, i - st));
                // An unknown name counts as 0 in the first pass and makes the result unknown,
                // which callers use to avoid relying on the value. In the second pass it is an
                // error.
                auto it = syms.find(name);
                if (it != syms.end())
                    v = it->second;
                else if (pass == 1)
                    known = false;
                else
                    fail("unknown symbol '" + name + "'");
            } else {
                fail("bad expression '" + s + "'");
            }
            total = sign > 0 ? total + v : total - v;
            while (i < s.size() && s[i] == ' ') i++;
            if (i >= s.size()) break;
            if (s[i] == '+')
                sign = 1;
            else if (s[i] == '-')
                sign = -1;
            else
                fail("bad expression '" + s + "'");
            i++;
        }
        *out = total;
        return known;
    }

    void emit(uint8_t b) {
        // Checked before the store and in both passes, so image[pc] stays inside the image.
        if (pc >= k_image_size) fail("output address past the image");
        if (pass == 2) image[pc] = b;
        pc++;
    }
    // An operand or datum: its value must fit the field.
    void emit_n(uint32_t v, int n) {
        // Checked only in the second pass, when forward symbols have their values. $123 in one
        // byte leaves 1 after the shift and fails; so does a negative result such as 0-1 in one or
        // two bytes. The test n < 4 avoids a shift by 32 bits.
        if (pass == 2 && n < 4 && v >> (8 * n)) fail("value $" + hex(v) + " does not fit in " + std::to_string(n) + " byte(s)");
        emit_raw(v, n);
    }
    // Displacements, which wrap.
    void emit_raw(uint32_t v, int n) {
        // Low byte first: $1234 is stored as 34 12.
        for (int k = 0; k < n; ++k) emit(static_cast<uint8_t>(v >> (8 * k)));
    }

    // Operand bytes without the opcode. The current widths are passed in, so the same immediate
    // mode can take one or two bytes.
    int size_of(M md) { return m377_mode_len(md, msize, xsize); }

    // Picks the opcode of name with one of the candidate modes.
    int find(const std::string& name, std::initializer_list<M> modes) {
        // The order of the candidate modes is their priority, and a name without any of them gives
        // -1.
        for (M md : modes)
            for (int op = 0; op < 256; ++op)
                if (m377_opcode(static_cast<uint8_t>(op)).mode == md && name == m377_opcode(static_cast<uint8_t>(op)).name)
                    return op;
        return -1;
    }

    // Chooses among direct-page, absolute and long forms of an address.
    M pick(const std::string& name, std::string& text, M dpm, M absm, M lngm) {
        // Looks in both instruction tables, because ext_instruction picks its modes here too.
        auto has = [&](M md) {
            for (int i = 0; i < m377_ext_count; ++i)
                if (name == m377_ext_at(i).name && m377_ext_at(i).mode == md) return true;
            return find(name, {md}) >= 0;
        };
        char force = text.empty() ? 0 : text[0];
        // The prefix is removed from the caller's string, in both passes, so that its later eval
        // sees a bare expression.
        if (force == '<' || force == '!' || force == '>') text = text.substr(1);
        // The second pass must not choose again. A forward symbol that turns out to be below $100
        // would now select the shorter direct-page form and shift every label after it. One
        // instruction per line makes the line number a sufficient key.
        if (pass == 2) return chosen.at(line_no);
        M md;
        uint32_t v = 0;
        // Without a prefix, $12 takes the direct-page form if the instruction has one and $1234
        // the absolute form. An unknown symbol also goes to absolute. A long form that competes
        // with an absolute one has to be requested with '>', since $12345 would pick absolute and
        // then fail the size check.
        bool known = eval(text, &v);
        if (force == '<')
            md = dpm;
        else if (force == '!')
            md = absm;
        else if (force == '>')
            md = lngm;
        else if (known && v < 0x100 && has(dpm))
            md = dpm;
        else if (has(absm))
            md = absm;
        else
            md = lngm;
        chosen[line_no] = md;
        return md;
    }

    // Follows instructions that change the register widths, so that later immediates get the right
    // length. The mask bits are 0x20 for the accumulator and 0x10 for the index registers: "clp
    // #$30" makes both 16 bits wide.
    void track_widths(const std::string& name, const std::string& opnd) {
        uint32_t v = 0;
        if (name == "sem") msize = 1;
        if (name == "clm") msize = 2;
        if ((name == "sep" || name == "clp") && opnd.size() > 1 && eval(opnd.substr(1), &v)) {
            bool set = name == "sep";
            if (v & 0x20) msize = set ? 1 : 2;
            if (v & 0x10) xsize = set ? 1 : 2;
        }
    }

    void instruction(std::string name, const std::string& opnd_text) {
        bool use_b = false;
        // The suffix selects accumulator B, encoded as a 0x42 byte ahead of the opcode.
        if (name.size() > 2 && name.compare(name.size() - 2, 2, ".b") == 0) {
            use_b = true;
            name.resize(name.size() - 2);
        }
        std::vector<std::string> ops = split_commas(opnd_text);
        if (use_b) emit(0x42);
        const m377_ext_op* ext = nullptr;
        for (int i = 0; i < m377_ext_count; ++i)
            if (name == m377_ext_at(i).name) ext = &m377_ext_at(i);
        // Names in the extended table are handled there and never reach the one-byte opcode search
        // below.
        if (ext) return ext_instruction(name, ops);

        uint32_t v = 0;
        auto lower_ops = [&](size_t i) { return lower(ops[i]); };
        size_t n = ops.size();
        // A lone "a" names the accumulator, so "asl" and "asl a" assemble alike. As a result a
        // symbol called a cannot be the whole operand.
        if (n == 0 || (n == 1 && lower_ops(0) == "a")) {
            int op = find(name, {M::imp});
            if (op < 0) fail("'" + name + "' needs an operand");
            emit(static_cast<uint8_t>(op));
            track_widths(name, "");
            return;
        }
        int op = -1;
        M md = M::imp;
        std::string e = ops[0];
        auto opcode_for = [&](M m) {
            int o = find(name, {m});
            if (o < 0) fail("'" + name + "' has no such addressing mode");
            return o;
        };
        // Block moves and the bit instructions take several operands.
        if (name == "mvn" || name == "mvp") {
            if (n != 2) fail("block move needs destination and source banks");
            // The destination bank is written first in the source and is also stored first. Only
            // the low byte of each bank value is kept.
            emit(static_cast<uint8_t>(opcode_for(M::move)));
            eval(ops[0], &v);
            emit(static_cast<uint8_t>(v));
            eval(ops[1], &v);
            emit(static_cast<uint8_t>(v));
            return;
        }
        if (name == "seb" || name == "clb" || name == "ldm" || name == "bbs" || name == "bbc") {
            // The operands are an address, an optional x, the #mask and, for the two branches, a
            // target. The index shifts the mask from position 1 to position 2.
            bool indexed = n >= 3 && lower_ops(1) == "x";
            size_t mi = indexed ? 2 : 1;
            if (mi >= n || ops[mi].empty() || ops[mi][0] != '#') fail("'" + name + "' needs an address and #mask");
            bool bb = name == "bbs" || name == "bbc";
            if (bb != (n == mi + 2)) fail("'" + name + "' has the wrong number of operands");
            if (bb)
                md = pick(name, e, M::bb_dp, M::bb_abs, M::bb_abs);
            else if (indexed)
                md = pick(name, e, M::bit_dp_x, M::bit_abs_x, M::bit_abs_x);
            else
                md = pick(name, e, M::bit_dp, M::bit_abs, M::bit_abs);
            op = opcode_for(md);
            uint32_t start = pc - (use_b ? 1 : 0);
            emit(static_cast<uint8_t>(op));
            eval(e, &v);
            bool dp = md == M::bb_dp || md == M::bit_dp || md == M::bit_dp_x;
            emit_n(v, dp ? 1 : 2);
            eval(ops[mi].substr(1), &v);
            // The mask is as wide as the accumulator, so the assumed width must match the one at
            // run time.
            emit_n(v, msize);
            if (bb) {
                uint32_t t = 0;
                bool known = eval(ops[mi + 1], &t);
                // Everything but the displacement has been emitted, so pc + 1 is the next
                // instruction. A direct-page bbs at $1000 with an 8-bit mask has its displacement
                // at $1003; branching to itself gives $1000 - $1004 = -4, stored as FC.
                int32_t d = static_cast<int32_t>(t - (pc + 1));
                if (pass == 2 && known && (d < -128 || d > 127)) fail("branch out of range");
                emit(static_cast<uint8_t>(d));
            }
            (void)start;
            return;
        }
        if (n != 1 && !(n == 2)) fail("too many operands");
        std::string second = n == 2 ? lower_ops(1) : "";
        if (e[0] == '#') {
            if (n != 1) fail("bad immediate");
            // A name is expected to have one of these forms; which one is found decides whether
            // the accumulator width, the index width or neither sets the length.
            op = find(name, {M::imm_m, M::imm_x, M::imm8});
            if (op < 0) fail("'" + name + "' has no immediate form");
            md = m377_opcode(static_cast<uint8_t>(op)).mode;
            emit(static_cast<uint8_t>(op));
            eval(e.substr(1), &v);
            emit_n(v, size_of(md));
            // Comes after the operand is emitted, so a width change applies from the next
            // instruction on.
            track_widths(name, e);
            return;
        }
        if (e[0] == '(' || e[0] == '[') {
            bool brk = e[0] == '[';
            // Commas inside the brackets were kept together by the first split. "($10,x)" arrives
            // whole and is divided here, while "($10),y" arrives with y already in second.
            std::string inner = e.substr(1, e.size() - 2);
            if (e.back() != (brk ? ']' : ')')) fail("bad indirect operand");
            std::vector<std::string> in = split_commas(inner);
            std::string idx = in.size() == 2 ? lower(in[1]) : "";
            // Between the absolute and the direct-page pointer forms the instruction's name
            // decides, not the size of the address: a name that has the absolute form uses it.
            if (brk)
                md = second == "y" ? M::indl_y : (find(name, {M::abs_indl}) >= 0 ? M::abs_indl : M::indl);
            else if (idx == "x")
                md = find(name, {M::abs_x_ind}) >= 0 ? M::abs_x_ind : M::x_ind;
            else if (idx == "s")
                md = M::sr_ind_y;
            else if (second == "y")
                md = M::ind_y;
            else
                md = find(name, {M::abs_ind}) >= 0 ? M::abs_ind : M::ind;
            // Stack-relative indirect exists only as "(n,s),y", so an s inside needs a y outside
            // and cannot be used with square brackets.
            if ((md == M::sr_ind_y) != (idx == "s") || (md == M::sr_ind_y && second != "y")) fail("bad indirect operand");
            op = opcode_for(md);
            emit(static_cast<uint8_t>(op));
            eval(in[0], &v);
            emit_n(v, size_of(md));
            return;
        }
        // The maximum only keeps a failed search from being used as an index; probe is read only
        // after the search has succeeded below.
        const m377_op& probe = m377_opcode(static_cast<uint8_t>(std::max(0, find(name, {M::rel, M::rel16}))));
        if (find(name, {M::rel, M::rel16}) >= 0 && n == 1) {
            op = find(name, {M::rel, M::rel16});
            uint32_t t = 0;
            bool known = eval(e, &t);
            int len = probe.mode == M::rel ? 2 : 3;
            // Nothing of the branch has been emitted yet, so its length is added to pc. A two-byte
            // branch at $2000 to $2010 gets $2010 - $2002 = $0E.
            int32_t d = static_cast<int32_t>(t - (pc + static_cast<uint32_t>(len)));
            // A forward target is still 0 in the first pass and would look out of range. The
            // 16-bit form is not limited and wraps.
            if (probe.mode == M::rel && pass == 2 && known && (d < -128 || d > 127)) fail("branch out of range");
            emit(static_cast<uint8_t>(op));
            emit_raw(static_cast<uint32_t>(d), len - 1);
            return;
        }
        if (name == "per") {
            uint32_t t = 0;
            eval(e, &t);
            emit(static_cast<uint8_t>(opcode_for(M::abs)));
            // The table lists this instruction as absolute, but its operand is relative to the
            // next instruction. The opcode is already out, so pc + 2 is that address: at $3000
            // with target $3010 the operand is $3010 - $3003 = $000D.
            emit_raw(t - (pc + 2), 2);
            return;
        }
        // The passed modes decide what '>' or a missing absolute form leads to; the y forms have
        // no long variant, so absolute stands in for it.
        if (second == "s")
            md = M::sr;
        else if (second == "x")
            md = pick(name, e, M::dp_x, M::abs_x, M::lng_x);
        else if (second == "y")
            md = pick(name, e, M::dp_y, M::abs_y, M::abs_y);
        else if (n == 1)
            md = pick(name, e, M::dp, M::abs, M::lng);
        else
            fail("bad index register '" + second + "'");
        op = opcode_for(md);
        emit(static_cast<uint8_t>(op));
        eval(e, &v);
        emit_n(v, size_of(md));
    }

    void ext_instruction(const std::string& name, const std::vector<std::string>& ops) {
        // Same operand forms as the accumulator group; the sub-opcode's low bits name the mode.
        M md = M::imp;
        std::string e = ops.empty() ? "" : ops[0];
        std::string second = ops.size() == 2 ? lower(ops[1]) : "";
        if (ops.empty())
            md = M::imp;
        else if (e[0] == '#')
            md = name == "ldt" ? M::imm8 : M::imm_m;
        else if (e[0] == '(') {
            std::vector<std::string> in = split_commas(e.substr(1, e.size() - 2));
            std::string idx = in.size() == 2 ? lower(in[1]) : "";
            md = idx == "x" ? M::x_ind : second == "y" ? M::ind_y : M::ind;
            // Leaves the bare address for the evaluation at the end, without parentheses or index.
            e = in[0];
        } else if (second == "s")
            md = M::sr;
        else if (second == "x")
            md = pick(name, e, M::dp_x, M::abs_x, M::abs_x);
        else if (second == "y")
            md = M::abs_y;
        else
            md = pick(name, e, M::dp, M::abs, M::abs);
        // The mode was derived from the operand's shape alone; this search establishes whether the
        // instruction supports it.
        const m377_ext_op* hit = nullptr;
        for (int i = 0; i < m377_ext_count; ++i)
            if (name == m377_ext_at(i).name && m377_ext_at(i).mode == md) hit = &m377_ext_at(i);
        if (!hit) fail("'" + name + "' has no such addressing mode");
        // Extended instructions are the byte 0x89, a sub-opcode and then the operand.
        emit(0x89);
        emit(hit->sub);
        if (md == M::imp) return;
        uint32_t v = 0;
        eval(e[0] == '#' ? e.substr(1) : e, &v);
        emit_n(v, size_of(md));
    }

    void statement(const std::string& raw) {
        // A semicolon starts a comment wherever it stands.
        std::string s = raw.substr(0, raw.find(';'));
        s = trim(s);
        if (s.empty()) return;
        size_t colon = s.find(':');
        // The colon must come before the first blank to make a label; the rest of the line is then
        // handled as a statement of its own.
        if (colon != std::string::npos && s.find_first_of(" \t") > colon) {
            std::string label = lower(trim(s.substr(0, colon)));
            // Tested only in the first pass, because in the second every label is already in the
            // table.
            if (pass == 1 && syms.count(label)) fail("label '" + label + "' defined twice");
            syms[label] = pc;
            s = trim(s.substr(colon + 1));
            if (s.empty()) return;
        }
        size_t eq = s.find('=');
        if (eq != std::string::npos && is_name(trim(s.substr(0, eq)))) {
            uint32_t v = 0;
            std::string name = lower(trim(s.substr(0, eq)));
            // Constants cannot refer forward: their values influence the choice of addressing
            // modes in the first pass. Unlike a label, a constant may be set again, and later
            // lines see the new value.
            if (!eval(s.substr(eq + 1), &v) && pass == 1) fail("constant '" + name + "' uses an unknown symbol");
            syms[name] = v;
            return;
        }
        size_t sp = s.find_first_of(" \t");
        std::string word = lower(s.substr(0, sp));
        std::string rest = sp == std::string::npos ? "" : trim(s.substr(sp));
        uint32_t v = 0;
        if (word == ".org") {
            // The address has to be known in the first pass, as all following labels depend on it.
            // Moving backwards is allowed, and later bytes then replace earlier ones.
            if (!eval(rest, &v)) fail(".org needs a known address");
            if (v >= k_image_size) fail(".org past the image");
            pc = v;
        } else if (word == ".equ") {
            std::vector<std::string> p = split_commas(rest);
            if (p.size() != 2) fail(".equ needs a name and a value");
            if (!eval(p[1], &v) && pass == 1) fail("constant uses an unknown symbol");
            syms[lower(p[0])] = v;
        } else if (word == ".byte" || word == ".word") {
            for (const std::string& e : split_commas(rest)) {
                eval(e, &v);
                emit_n(v, word == ".byte" ? 1 : 2);
            }
        } else if (word == ".m8") {
            // The width directives emit nothing. They are needed where code is entered with widths
            // that the lines above do not imply, such as at a subroutine.
            msize = 1;
        } else if (word == ".m16") {
            msize = 2;
        } else if (word == ".x8") {
            xsize = 1;
        } else if (word == ".x16") {
            xsize = 2;
        } else if (word[0] == '.' ) {
            fail("unknown directive '" + word + "'");
        } else {
            bool known = false;
            // Checking the name without its suffix first reports a misspelt instruction as unknown
            // rather than as one lacking an addressing mode.
            std::string base = word.size() > 2 && word.compare(word.size() - 2, 2, ".b") == 0 ? word.substr(0, word.size() - 2) : word;
            for (int op = 0; op < 256 && !known; ++op) known = base == m377_opcode(static_cast<uint8_t>(op)).name;
            for (int i = 0; i < m377_ext_count && !known; ++i) known = base == m377_ext_at(i).name;
            if (!known) fail("unknown instruction '" + word + "'");
            instruction(word, rest);
        }
    }

    // Both passes start from the same address and widths, which is what makes their instruction
    // lengths agree.
    void run_pass(const std::string& src, int p) {
        pass = p;
        pc = 0;
        msize = xsize = 1;
        line_no = 0;
        std::istringstream in(src);
        std::string line;
        while (std::getline(in, line)) {
            line_no++;
            statement(line);
        }
    }
};

}  // namespace

m377_asm_result m377_assemble(const std::string& source) {
    m377_asm_result res;
    assembler a;
    // Addresses that no statement writes keep the value 0xFF.
    a.image.assign(k_image_size, 0xFF);
    try {
        a.run_pass(source, 1);
        a.run_pass(source, 2);
    } catch (const asm_error& e) {
        // A failed assembly returns the message without the partly filled image.
        res.error = e.text;
        return res;
    } catch (const std::exception& e) {
        // Library exceptions, such as the one from an overflowing number, carry no line number, so
        // it is added here.
        res.error = "line " + std::to_string(a.line_no) + ": " + e.what();
        return res;
    }
    res.image = std::move(a.image);
    res.ok = true;
    return res;
}
