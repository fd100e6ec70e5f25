// A small table-driven TMS320C25 assembler for our own DSP programs.
//   c25asm IN.s25 -o OUT.bin [--base A] [--size N] [--entries FILE] [--symbols FILE --prefix P]
// Writes the words from --base (default: the lowest address used) big-endian;
// --entries lists the addresses named by ".entry" for the translator.
#include "dsp/c25_optable.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// A source position. assemble keeps g_at on the current line so that die can name it, and each
// .entry name keeps a copy for errors found after the passes.
struct line_info {
    std::string file;
    int32_t no;
};

// Holds labels and .equ values alike. The first pass fills it and the second only reads it, which
// lets code refer to labels further down.
std::map<std::string, int64_t> g_syms;
// Both arrays have one element per 16-bit program address. g_used tells a written zero from an
// untouched word, which catches overlaps and gives the extent of the output.
std::vector<uint16_t> g_img(65536);
std::vector<uint8_t> g_used(65536);
std::vector<std::pair<std::string, line_info>> g_entries;
line_info g_at;
// False in the first pass, which places the labels; true in the second, which stores words and
// refuses unknown symbols.
bool g_final;

[[noreturn]] void die(const std::string& msg)
{
    std::fprintf(stderr, "%s:%d: %s\n", g_at.file.c_str(), int(g_at.no), msg.c_str());
    std::exit(1);
}

std::string trim(const std::string& s)
{
    // The uint8_t casts are needed because the ctype functions are undefined for negative char
    // values other than EOF.
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(uint8_t(s[a])))
        ++a;
    while (b > a && std::isspace(uint8_t(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

std::string upper(std::string s)
{
    for (char& ch : s)
        ch = char(std::toupper(uint8_t(ch)));
    return s;
}

// Blank text gives no operands, but an empty place beside a comma stays as an empty string, so
// "a,,b" gives three and the encoder's operand count holds.
std::vector<std::string> split_operands(const std::string& s)
{
    std::vector<std::string> out;
    std::string cur;
    for (char ch : s) {
        if (ch == ',') {
            out.push_back(trim(cur));
            cur.clear();
        } else {
            cur += ch;
        }
    }
    if (!trim(cur).empty() || !out.empty())
        out.push_back(trim(cur));
    return out;
}

int64_t parse_term(const std::string& t)
{
    if (t.empty())
        die("missing value");
    if (std::isdigit(uint8_t(t[0]))) {
        char* end = nullptr;
        // Base 0 takes decimal, 0x hexadecimal and octal, so 010 is 8. The test of *end refuses a
        // number with other text behind it.
        int64_t v = std::strtoll(t.c_str(), &end, 0);
        if (*end)
            die("bad number '" + t + "'");
        return v;
    }
    auto it = g_syms.find(t);
    if (it == g_syms.end()) {
        if (g_final)
            die("unknown symbol '" + t + "'");
        // A label further down has no value yet in the first pass. Zero does for now, because an
        // instruction's length depends on its format and not on its operands.
        return 0;
    }
    return it->second;
}

// Adds signed terms from left to right, without brackets. If base is 0x100, "base+4-1" goes
// through 0x100 and 0x104 to 0x103.
int64_t eval(const std::string& s)
{
    std::string e = trim(s);
    int64_t v = 0;
    int32_t sign = 1;
    size_t i = 0;
    if (e.empty())
        die("missing value");
    while (i < e.size()) {
        if (e[i] == '+' || e[i] == '-') {
            sign = e[i] == '-' ? -1 : 1;
            ++i;
            continue;
        }
        size_t j = i;
        while (j < e.size() && e[j] != '+' && e[j] != '-')
            ++j;
        v += sign * parse_term(trim(e.substr(i, j - i)));
        sign = 1;
        i = j;
    }
    return v;
}

bool is_ar(const std::string& s, uint32_t* r)
{
    std::string u = upper(s);
    if (u.size() == 3 && u[0] == 'A' && u[1] == 'R' && u[2] >= '0' && u[2] <= '7') {
        *r = uint32_t(u[2] - '0');
        return true;
    }
    return false;
}

// Takes AR0 to AR7 or an expression from 0 to 7. The register name is tried first, so a symbol
// called AR3 cannot change its meaning here.
uint32_t reg(const std::string& s)
{
    uint32_t r;
    if (is_ar(s, &r))
        return r;
    int64_t v = eval(s);
    if (v < 0 || v > 7)
        die("register out of range: " + s);
    return uint32_t(v);
}

uint32_t ranged(const std::string& s, int64_t lo, int64_t hi, const char* what)
{
    int64_t v = eval(s);
    if (v < lo || v > hi)
        die(std::string(what) + " out of range: " + s);
    // Negative values take their 16-bit two's complement form: -1 becomes 0xFFFF and -32768
    // becomes 0x8000.
    return uint32_t(v) & 0xFFFFu;
}

// Indirect modes in the order of their field values.
int32_t ind_mode(const std::string& s)
{
    // The null entry holds place 3, which has no spelling, so that the modes after it keep their
    // field values.
    static const char* modes[] = {"*", "*-", "*+", nullptr, "*BR0-", "*0-", "*0+", "*BR0+"};
    std::string u = upper(s);
    for (int32_t m = 0; m < 8; ++m)
        if (modes[m] && u == modes[m])
            return m;
    return -1;
}

// A data operand with an optional next ARP.
uint32_t mem_code(const std::string& op, const std::string* next)
{
    if (!op.empty() && op[0] == '*') {
        int32_t m = ind_mode(op);
        if (m < 0)
            die("bad indirect mode '" + op + "'");
        // Bit 7 marks an indirect operand, bits 4 to 6 hold the mode, and bit 3 says that bits 0
        // to 2 name the next ARP. "*+" with AR1 is mode 2 and register 1: 0x80 | 0x20 | 0x08 |
        // 0x01 = 0xA9.
        uint32_t code = 0x80u | uint32_t(m) << 4;
        if (next)
            code |= 8u | reg(*next);
        return code;
    }
    if (next)
        die("a next ARP needs an indirect operand");
    // A direct operand keeps the low 7 bits, the offset within a 128-word data page: 0x0285
    // becomes 0x05. Selecting the page is left to the assembled program.
    return uint32_t(eval(op)) & 0x7Fu;
}

// n tells how many words of w are in use; w[1] stays zero in a one-word form.
struct encoded {
    uint16_t w[2];
    int32_t n;
};

// Merges the operand fields into op.match as the format lays down. It runs in both passes, and n
// comes from the format alone, so an instruction is equally long in each.
encoded encode(const c25_op& op, const std::vector<std::string>& a, const std::string& name)
{
    auto need = [&](size_t lo, size_t hi) {
        if (a.size() < lo || a.size() > hi)
            die(name + ": wrong number of operands");
    };
    // The pointer refers into the caller's vector; null tells mem_code that no next ARP was given.
    auto opt = [&](size_t i) -> const std::string* { return i < a.size() ? &a[i] : nullptr; };
    uint32_t m = op.match;
    encoded e{{0, 0}, c25_words(op.fmt)};
    switch (op.fmt) {
    case c25_fmt::none: need(0, 0); e.w[0] = uint16_t(m); break;
    case c25_fmt::mem: need(1, 2); e.w[0] = uint16_t(m | mem_code(a[0], opt(1))); break;
    case c25_fmt::mem_s4:
    case c25_fmt::mem_s3: {
        need(1, 3);
        uint32_t shift = 0;
        const std::string* next = nullptr;
        uint32_t r;
        // The second of two operands can be a shift or a next ARP, and only a name AR0 to AR7
        // makes it the ARP: "*+,AR1" leaves the shift at 0, while "*+,1" sets it to 1. With three
        // operands the shift comes before the ARP.
        if (a.size() == 2 && is_ar(a[1], &r))
            next = &a[1];
        else if (a.size() >= 2)
            shift = ranged(a[1], 0, op.fmt == c25_fmt::mem_s4 ? 15 : 7, "shift");
        if (a.size() == 3)
            next = &a[2];
        e.w[0] = uint16_t(m | shift << 8 | mem_code(a[0], next));
        break;
    }
    case c25_fmt::mem_r: need(2, 3); e.w[0] = uint16_t(m | reg(a[0]) << 8 | mem_code(a[1], opt(2))); break;
    case c25_fmt::mem_b4:
    case c25_fmt::mem_p4:
        need(2, 3);
        e.w[0] = uint16_t(m | ranged(a[1], 0, 15, "field") << 8 | mem_code(a[0], opt(2)));
        break;
    case c25_fmt::k8: need(1, 1); e.w[0] = uint16_t(m | ranged(a[0], 0, 255, "constant")); break;
    case c25_fmt::r_k8: need(2, 2); e.w[0] = uint16_t(m | reg(a[0]) << 8 | ranged(a[1], 0, 255, "constant")); break;
    case c25_fmt::k9: need(1, 1); e.w[0] = uint16_t(m | ranged(a[0], 0, 511, "page")); break;
    case c25_fmt::k3: need(1, 1); e.w[0] = uint16_t(m | reg(a[0])); break;
    case c25_fmt::k2: need(1, 1); e.w[0] = uint16_t(m | ranged(a[0], 0, 3, "constant")); break;
    case c25_fmt::s4_w:
        need(1, 2);
        e.w[0] = uint16_t(m | (a.size() > 1 ? ranged(a[1], 0, 15, "shift") : 0) << 8);
        // Signed and unsigned constants are both accepted, so -1 and 65535 give the same word
        // 0xFFFF.
        e.w[1] = uint16_t(ranged(a[0], -32768, 65535, "constant"));
        break;
    case c25_fmt::r_w:
        need(2, 2);
        e.w[0] = uint16_t(m | reg(a[0]) << 8);
        e.w[1] = uint16_t(ranged(a[1], -32768, 65535, "constant"));
        break;
    case c25_fmt::br: {
        need(1, 3);
        // Without an address field BANZ gets 0x90, the code of "*-", so that it counts its
        // register down. Other branches get 0x80, which is "*".
        uint32_t code = name == "BANZ" ? 0x90u : 0x80u;
        if (a.size() > 1)
            code = mem_code(a[1], opt(2));
        if (!(code & 0x80))
            die(name + ": the address field must be indirect");
        e.w[0] = uint16_t(m | (code & 0x7F));
        e.w[1] = uint16_t(ranged(a[0], 0, 65535, "target"));
        break;
    }
    case c25_fmt::mem_w:
        need(2, 3);
        e.w[0] = uint16_t(m | mem_code(a[1], opt(2)));
        e.w[1] = uint16_t(ranged(a[0], 0, 65535, "address"));
        break;
    case c25_fmt::norm: {
        need(0, 2);
        // The default is "*" with bit 1 set. A written mode without a next ARP gets bit 1 too, so
        // "*+" goes from 0xA0 to 0xA2. With a next ARP the low bits hold the register number and
        // must stay as they are.
        uint32_t code = 0x82;
        if (!a.empty()) {
            code = mem_code(a[0], opt(1));
            if (!(code & 0x80))
                die("NORM takes an indirect mode");
            if (!(code & 8))
                code |= 2;
        }
        e.w[0] = uint16_t(m | (code & 0x7F));
        break;
    }
    }
    return e;
}

// The comparison is exact, so the caller passes the name in upper case; null means an unknown
// mnemonic.
const c25_op* find_op(const std::string& name)
{
    for (const c25_op& op : c25_ops)
        if (name == op.name)
            return &op;
    return nullptr;
}

// Both passes check the address, but only the second stores. Otherwise every word would count as
// written twice.
void put(uint32_t addr, uint16_t w)
{
    if (addr > 0xFFFF)
        die("address beyond 0xFFFF");
    if (g_final) {
        if (g_used[addr])
            die("address written twice");
        g_img[addr] = w;
        g_used[addr] = 1;
    }
}

// Makes one pass over the source. The first call records each label at the current pc, and the
// second emits the words with those labels known, so pc has to move alike in both.
void assemble(const std::vector<std::string>& lines, const std::string& file)
{
    uint32_t pc = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        g_at = {file, int32_t(i + 1)};
        std::string s = lines[i];
        size_t semi = s.find(';');
        if (semi != std::string::npos)
            s = s.substr(0, semi);
        s = trim(s);
        size_t colon = s.find(':');
        // A colon makes a label only if no blank stands before it. npos is greater than any
        // position, so a line with just "loop:" passes as well.
        if (colon != std::string::npos && s.find_first_of(" \t") > colon) {
            std::string label = s.substr(0, colon);
            if (!g_final) {
                if (g_syms.count(label))
                    die("label defined twice: " + label);
                g_syms[label] = pc;
            }
            s = trim(s.substr(colon + 1));
        }
        if (s.empty())
            continue;
        size_t sp = s.find_first_of(" \t");
        std::string head = upper(s.substr(0, sp));
        std::string rest = sp == std::string::npos ? "" : trim(s.substr(sp));
        std::vector<std::string> ops = split_operands(rest);
        if (head == ".ORG") {
            pc = uint32_t(eval(rest));
        } else if (head == ".WORD") {
            for (const std::string& o : ops)
                put(pc++, uint16_t(eval(o)));
        } else if (head == ".EQU") {
            if (ops.size() != 2)
                die(".equ needs a name and a value");
            if (!g_final)
                g_syms[ops[0]] = eval(ops[1]);
        } else if (head == ".ENTRY") {
            // Collected in the second pass alone, or each entry would be listed twice.
            if (g_final)
                for (const std::string& o : ops)
                    g_entries.push_back({o, g_at});
        } else {
            const c25_op* op = find_op(head);
            if (!op)
                die("unknown mnemonic '" + head + "'");
            encoded e = encode(*op, ops, head);
            for (int32_t k = 0; k < e.n; ++k)
                put(pc++, e.w[k]);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const char *in = nullptr, *out = nullptr, *entries = nullptr, *symbols = nullptr, *prefix = "sym";
    int64_t base = -1, size = -1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto val = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "c25asm: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "-o")
            out = val();
        else if (a == "--base")
            base = std::strtoll(val(), nullptr, 0);
        else if (a == "--size")
            size = std::strtoll(val(), nullptr, 0);
        else if (a == "--entries")
            entries = val();
        else if (a == "--symbols")
            symbols = val();
        else if (a == "--prefix")
            prefix = val();
        else
            in = argv[i];
    }
    if (!in || !out) {
        std::fprintf(stderr, "usage: c25asm IN.s25 -o OUT.bin [--base A] [--size N] [--entries F] [--symbols F]\n");
        return 2;
    }
    FILE* f = std::fopen(in, "r");
    if (!f) {
        std::fprintf(stderr, "c25asm: cannot read %s\n", in);
        return 1;
    }
    std::vector<std::string> lines;
    char buf[1024];
    while (std::fgets(buf, sizeof buf, f))
        lines.push_back(buf);
    std::fclose(f);

    // The order matters: the first pass must fill g_syms before g_final makes an unknown symbol an
    // error.
    assemble(lines, in);
    g_final = true;
    assemble(lines, in);

    // These become the lowest and highest written address. If nothing was written, hi stays -1 and
    // the defaults below give an empty output from base 0.
    int64_t lo = 0x10000, hi = -1;
    for (int64_t a = 0; a < 0x10000; ++a)
        if (g_used[size_t(a)]) {
            lo = lo > a ? a : lo;
            hi = a;
        }
    if (base < 0)
        base = hi < 0 ? 0 : lo;
    if (size < 0)
        size = hi < base ? 0 : hi + 1 - base;
    // A given window must cover every written word. Words at 0x10 to 0x1F with base 0x10 and size
    // 8 are refused, since 0x1F lies past the end at 0x18.
    if (hi >= base + size || (hi >= 0 && lo < base)) {
        std::fprintf(stderr, "c25asm: words outside %04X..%04X\n", unsigned(base), unsigned(base + size - 1));
        return 1;
    }
    FILE* o = std::fopen(out, "wb");
    if (!o) {
        std::fprintf(stderr, "c25asm: cannot write %s\n", out);
        return 1;
    }
    for (int64_t a = base; a < base + size; ++a) {
        // Addresses in the window that the source did not write go out as zero words.
        uint16_t w = g_img[size_t(a)];
        uint8_t b[2] = {uint8_t(w >> 8), uint8_t(w)};
        std::fwrite(b, 1, 2, o);
    }
    std::fclose(o);
    if (entries) {
        FILE* e = std::fopen(entries, "w");
        if (!e)
            return 1;
        for (const auto& [name, at] : g_entries) {
            // Puts the error position back on the .entry line, so that an unknown name is reported
            // there and not at the end of the source.
            g_at = at;
            std::fprintf(e, "0x%04X\n", unsigned(parse_term(name)));
        }
        std::fclose(e);
    }
    if (symbols) {
        FILE* s = std::fopen(symbols, "w");
        if (!s)
            return 1;
        std::fprintf(s, "// Generated by c25asm from %s.\n#pragma once\n#include <cstdint>\n", in);
        for (const auto& [name, v] : g_syms)
            std::fprintf(s, "constexpr uint16_t %s_%s = 0x%04X;\n", prefix, name.c_str(), unsigned(v & 0xFFFF));
        std::fclose(s);
    }
    return 0;
}
