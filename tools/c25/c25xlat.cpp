// Translates DSP program images ahead of time into one executor function
// with a case per instruction start address.
//   c25xlat --name FN -o OUT.cpp --image ADDR:FILE... [--seed A]... [--seeds FILE]... [--via A]... [--no-runs]
//   c25xlat --words NAME --count N --image ADDR:FILE -o OUT.cpp
//   c25xlat --extract-upload POLYRAW -o OUT.bin
// Images are big-endian word files. Seeds are code addresses; --via A takes
// the word at A as a code address. The walk follows fall-through, branches and
// calls; a word it cannot decode where code must be stops the build. Besides
// the cases it writes the program's straight-line runs, unless --no-runs.
#include "c25_seeds.h"
#include "dsp/c25_optable.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

// The 16-bit program space, with a flag for each address an image filled, so that a loaded zero
// word differs from an address without a word.
std::vector<uint16_t> g_img(65536);
std::vector<uint8_t> g_loaded(65536);

// The files the images came from, so that a refusal can name the one at fault.
struct image_file {
    // A file covers the addresses from base up to, but not including, base + words.
    uint32_t base, words;
    std::string path;
};
std::vector<image_file> g_files;

// Overlapping images are refused while loading, so at most one file matches.
const image_file* file_at(uint32_t a)
{
    for (const image_file& f : g_files)
        if (a >= f.base && a < f.base + f.words)
            return &f;
    return nullptr;
}

#if defined(__GNUC__)
// Lets the compiler check die's arguments against its format string.
#define XLAT_PRINTF __attribute__((format(printf, 1, 2)))
#else
#define XLAT_PRINTF
#endif

// Stops with status 1; a malformed option value exits with 2 instead.
[[noreturn]] XLAT_PRINTF void die(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::fprintf(stderr, "c25xlat: ");
    std::vfprintf(stderr, fmt, ap);
    std::fprintf(stderr, "\n");
    va_end(ap);
    std::exit(1);
}

// The whole string must be one number up to 0xFFFF, since callers use the result as an index into
// the 65536-element arrays.
uint32_t num(const char* s)
{
    char* end = nullptr;
    unsigned long v = std::strtoul(s, &end, 0);
    if (!*s || *end || v > 0xFFFF) {
        std::fprintf(stderr, "c25xlat: bad address '%s'\n", s);
        std::exit(2);
    }
    return uint32_t(v);
}

// ADDR is where the first word goes. Only the first colon splits, so a path with a drive letter
// survives: "0x4000:C:\p.bin" gives base 0x4000 and path "C:\p.bin".
void load_image(const std::string& arg)
{
    size_t colon = arg.find(':');
    if (colon == std::string::npos) {
        std::fprintf(stderr, "c25xlat: --image wants ADDR:FILE\n");
        std::exit(2);
    }
    uint32_t base = num(arg.substr(0, colon).c_str());
    std::string path = arg.substr(colon + 1);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "c25xlat: cannot read %s\n", path.c_str());
        std::exit(1);
    }
    uint8_t b[2];
    uint32_t a = base;
    while (std::fread(b, 1, 2, f) == 2) {
        if (a > 0xFFFF)
            die("image %s runs past 0xFFFF", path.c_str());
        // Two images may not claim one address, or the result would depend on their order on the
        // command line.
        if (g_loaded[a])
            die("images overlap at %04X", unsigned(a));
        // The bytes 0x12 0x34 make the word 0x1234 whatever the byte order of the host.
        g_img[a] = uint16_t(b[0] << 8 | b[1]);
        g_loaded[a] = 1;
        ++a;
    }
    std::fclose(f);
    // Recorded after the reading, when a - base is the number of words stored.
    g_files.push_back({base, a - base, path});
}

// Leaves the syntax to c25_parse_seeds and adds to the addresses already in seeds, so several
// files and --seed options combine.
void read_seeds(const char* path, std::set<uint32_t>& seeds)
{
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "c25xlat: cannot read %s\n", path);
        std::exit(1);
    }
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
    std::fclose(f);
    std::string err;
    if (!c25_parse_seeds(text, seeds, err)) {
        std::fprintf(stderr, "c25xlat: %s %s\n", path, err.c_str());
        std::exit(2);
    }
}

// op is the index into c25_ops, and w1 is zero for a one-word instruction.
struct insn {
    uint16_t addr;
    uint16_t w0, w1;
    int32_t op;
};

// Decodes everything reachable from the seeds; returns the instructions in address order.
std::vector<insn> walk(const std::set<uint32_t>& seeds)
{
    std::vector<int32_t> start_of(65536, -1);  // address -> instruction start covering it
    std::vector<insn> out;
    // A stack filled in reverse, so that the lowest seed is decoded first.
    std::vector<uint32_t> todo(seeds.rbegin(), seeds.rend());
    // Marks the addresses decoded as instruction starts. Together with start_of it shows when a
    // word would serve both as a start and as a second word.
    std::vector<uint8_t> seen(65536);
    while (!todo.empty()) {
        uint32_t a = todo.back();
        todo.pop_back();
        if (seen[a])
            continue;
        // Refuses code that enters the middle of an instruction. A two-word instruction at 0100
        // sets start_of[0101] to 0100, so a branch to 0101 stops here. The seen[b] test below
        // catches the same clash when 0101 was decoded first.
        if (start_of[a] >= 0)
            die("%04X is the second word of the instruction at %04X", unsigned(a), unsigned(start_of[a]));
        seen[a] = 1;
        if (!g_loaded[a])
            die("code at %04X lies outside the program images", unsigned(a));
        uint16_t w = g_img[a];
        int32_t op = c25_decode(w);
        if (op < 0) {
            // Our own programs decode whole: a word that does not is most
            // likely a file given in place of a DSP program (a wrong dump).
            const image_file* f = file_at(a);
            // f is not null here: a was checked as loaded, and each loaded address belongs to an
            // entry of g_files.
            die("unknown instruction word %04X at %04X, word %u of %s: that file is likely not the DSP program it "
                "is given as (the DSP's built-in program is 4,096 big-endian words)",
                unsigned(w), unsigned(a), unsigned(a - f->base), f->path.c_str());
        }
        const c25_op& o = c25_ops[op];
        int32_t n = c25_words(o.fmt);
        // Addresses wrap at 16 bits, so the word after FFFF is the one at 0000.
        uint32_t b = (a + 1) & 0xFFFF;
        if (n == 2) {
            if (!g_loaded[b])
                die("the second word of the instruction at %04X lies outside the program images", unsigned(a));
            if (seen[b])
                die("%04X is the second word of the instruction at %04X", unsigned(b), unsigned(a));
            start_of[b] = int32_t(a);
        }
        insn in{uint16_t(a), w, n == 2 ? g_img[b] : uint16_t(0), op};
        out.push_back(in);
        uint32_t next = (a + uint32_t(n)) & 0xFFFF;
        // Other kinds of flow do not go on in line. The words behind them may be data and are
        // decoded only if something else leads there.
        if (o.flow == c25_flow::next || o.flow == c25_flow::cond || o.flow == c25_flow::call)
            todo.push_back(next);
        // Only the branch format carries its target in its second word. A target computed at run
        // time is not followed and has to come in as a seed.
        if (o.fmt == c25_fmt::br)
            todo.push_back(in.w1);
    }
    // The walk finds instructions in the order of control flow. Indexing them by address sorts
    // them, and the tables written later rely on that order.
    std::vector<insn> sorted;
    sorted.reserve(out.size());
    std::vector<int32_t> idx(65536, -1);
    for (size_t i = 0; i < out.size(); ++i)
        idx[out[i].addr] = int32_t(i);
    for (uint32_t a = 0; a < 65536; ++a)
        if (idx[a] >= 0)
            sorted.push_back(out[size_t(idx[a])]);
    return sorted;
}

// In emit_case these go through C25X_REPF and get their own address as an extra argument, unlike
// the other operations of the default path.
bool fallible(const char* name)
{
    std::string n = name;
    return n == "RET" || n == "APAC" || n == "NORM";
}

// Writes the function c_ADDR for one instruction. It gives the address and the translated words to
// a check macro, sets pc and calls the operation c25x_NAME, in a form that depends on where the
// operation gets its second word.
void emit_case(FILE* o, const insn& in)
{
    const c25_op& op = c25_ops[in.op];
    unsigned a = in.addr, w0 = in.w0, w1 = in.w1;
    unsigned next = (a + 1) & 0xFFFF;
    std::fprintf(o, "// %s\nbool c_%04X(c25_dsp* d)\n{\n    const uint16_t* P = d->prog;\n", op.name, a);
    if (c25_words(op.fmt) == 2)
        std::fprintf(o, "    C25X_CHECK2(0x%04X, 0x%04X, 0x%04X);\n", a, w0, w1);
    else
        std::fprintf(o, "    C25X_CHECK1(0x%04X, 0x%04X);\n", a, w0);
    switch (op.fmt) {
    case c25_fmt::s4_w:
    case c25_fmt::r_w:
        // The operation reads its constant through c25x_fetch, so op_words points at the static
        // copy of both words and pc at the second one. An instruction at 0100 uses k_w0100 and
        // sets pc to 0101. op_words is cleared again afterwards.
        std::fprintf(o, "    d->op_words = k_w%04X;\n    d->pc = 0x%04X;\n", a, next);
        std::fprintf(o, "    C25X_REP(c25x_%s(d, 0x%04X, c25x_fetch(d)));\n", op.name, w0);
        std::fprintf(o, "    d->op_words = nullptr;\n    return true;\n}\n");
        return;
    case c25_fmt::br:
        // pc starts at the second word and moves past it inside the repeated statement, before the
        // operation runs. For a branch at 0100 it goes from 0101 to 0102, so the operation finds
        // the address that follows the branch.
        std::fprintf(o, "    d->pc = 0x%04X;\n", next);
        std::fprintf(o, "    C25X_REP(d->pc = uint16_t(d->pc + 1); c25x_%s(d, 0x%04X, 0x%04X));\n", op.name, w0, w1);
        std::fprintf(o, "    return true;\n}\n");
        return;
    case c25_fmt::mem_w:
        std::fprintf(o, "    d->pc = 0x%04X;\n", (a + 2) & 0xFFFF);
        // The operation gets the repeat count as n_ and does the repeating itself, so rptc is
        // cleared first and no C25X_REP surrounds the call.
        std::fprintf(o, "    { int32_t n_ = d->rptc; d->rptc = 0; c25x_%s(d, 0x%04X, 0x%04X, n_); }\n", op.name, w0, w1);
        std::fprintf(o, "    return true;\n}\n");
        return;
    default: break;
    }
    std::fprintf(o, "    d->pc = 0x%04X;\n", next);
    if (fallible(op.name))
        std::fprintf(o, "    C25X_REPF(c25x_%s(d, 0x%04X, 0x%04X));\n", op.name, w0, a);
    else
        std::fprintf(o, "    C25X_REP(c25x_%s(d, 0x%04X));\n", op.name, w0);
    std::fprintf(o, "    return true;\n}\n");
}

// Straight-line runs: from every leader (an entry, a branch target, the
// instruction after one that ends a run), the instructions up to and with the
// first that transfers control or changes the interrupt mask, stopping before
// a port access, IDLE and RET (those run as single steps through their cases),
// and after a repeat whose next instruction has two words.
constexpr size_t k_run_max = 48;

std::string nm(const insn& in) { return c25_ops[in.op].name; }

// Such an instruction stays in the run as its last one, while run_excludes keeps its own out
// altogether. find_runs puts a new leader after both.
bool run_ends_after(const insn& in)
{
    std::string n = nm(in);
    return c25_ops[in.op].fmt == c25_fmt::br || n == "CALA" || n == "BACC" || n == "EINT" || n == "DINT" || n == "LST";
}

// Ports whose access reaches a hook (the PDP list, BIO, the slave DSP, the
// renderer) end a run before them; the point ports and the mode run inside.
bool hooked_port(const insn& in)
{
    std::string n = nm(in);
    // The port number sits in bits 8 to 11 of the first word: 0x8234 gives port 2.
    uint32_t port = (in.w0 >> 8) & 15u;
    if (n == "IN")
        return port == 2 || port == 3;
    if (n == "OUT")
        return port == 7 || port == 8 || port == 12;
    return false;
}

bool run_excludes(const insn& in)
{
    std::string n = nm(in);
    return n == "IDLE" || n == "RET" || hooked_port(in);
}

// Tells emit_run after which instructions to write a test of brk.
bool stores(const insn& in)
{
    std::string n = nm(in);
    return n == "SACL" || n == "SACH" || n == "SAR" || n == "SPL" || n == "SST" || n == "SST1" || n == "BLKP" ||
           n == "TBLR" || n == "IN";
}

// Collects the leaders over the whole code first, then follows each one in line. A run does not
// stop at another leader, so runs can overlap and one instruction can appear in several.
std::vector<std::vector<insn>> find_runs(const std::vector<insn>& code, const std::set<uint32_t>& seeds)
{
    std::vector<int32_t> at(65536, -1);
    for (size_t i = 0; i < code.size(); ++i)
        at[code[i].addr] = int32_t(i);
    // The ordered set drops duplicates and makes the runs come out by ascending start address, as
    // emit_table needs.
    std::set<uint32_t> leaders(seeds.begin(), seeds.end());
    for (const insn& in : code) {
        const c25_op& o = c25_ops[in.op];
        if (o.fmt == c25_fmt::br)
            leaders.insert(in.w1);
        // There may be no decoded code behind such an instruction, as after a plain branch. Its
        // entry in at is then -1 and the run below stays empty.
        if (run_ends_after(in) || run_excludes(in))
            leaders.insert((in.addr + uint32_t(c25_words(o.fmt))) & 0xFFFF);
    }
    std::vector<std::vector<insn>> runs;
    for (uint32_t a : leaders) {
        std::vector<insn> run;
        uint32_t pc = a;
        // Ends at the length limit or at an address the walk did not decode. The instruction after
        // a run cut off by length starts no run of its own unless it is a leader already.
        while (run.size() < k_run_max && at[pc] >= 0) {
            const insn& in = code[size_t(at[pc])];
            if (run_excludes(in))
                break;
            const std::string prev = run.empty() ? "" : nm(run.back());
            const c25_fmt f = c25_ops[in.op].fmt;
            // A mem_w operation takes the whole repeat count in one call, so it may follow a
            // repeat inside the run. For the other two-word forms the run ends with the RPT or
            // RPTK, and the repeated instruction goes through its case.
            if ((prev == "RPT" || prev == "RPTK") && c25_words(f) == 2 && f != c25_fmt::mem_w)
                break;
            run.push_back(in);
            if (run_ends_after(in))
                break;
            pc = (pc + uint32_t(c25_words(f))) & 0xFFFF;
        }
        // One instruction alone gets no run, as its case covers it.
        if (run.size() >= 2)
            runs.push_back(run);
    }
    return runs;
}

// Writes r_ADDR, which executes the instructions of a run in one call. With a limit below the
// run's length it returns 0 before doing anything, so the caller needs the single cases to use up
// the last few steps.
void emit_run(FILE* o, const std::vector<insn>& run)
{
    unsigned start = run.front().addr;
    std::fprintf(o, "int32_t r_%04X(c25_dsp* rec, int32_t limit)\n{\n", start);
    std::fprintf(o, "    if (limit < %u)\n        return 0;\n    const uint16_t* P = rec->prog;\n", unsigned(run.size()));
    // The checks for all the words come first, before any instruction has had an effect. They also
    // stand ahead of the again label, so a looping run makes them once.
    for (const insn& in : run) {
        if (c25_words(c25_ops[in.op].fmt) == 2)
            std::fprintf(o, "    C25X_RUNCHECK2(0x%04X, 0x%04X, 0x%04X);\n", unsigned(in.addr), unsigned(in.w0),
                         unsigned(in.w1));
        else
            std::fprintf(o, "    C25X_RUNCHECK1(0x%04X, 0x%04X);\n", unsigned(in.addr), unsigned(in.w0));
    }
    // A run that branches back to its own start goes round again while the
    // steps allow: nothing it does can change what allowed it.
    const insn& last = run.back();
    const bool loops = c25_ops[last.op].fmt == c25_fmt::br && nm(last) != "CALL" && last.w1 == start;
    // The operations work on the run state s under the name d, so the same macro and operation
    // text serves cases and runs. The returns written from here on go through s.done, with the
    // count of instructions and the address of the last one.
    std::fprintf(o, "    c25_run_state s(rec);\n    c25_run_state* d = &s;\n");
    if (loops)
        std::fprintf(o, "    int32_t total = 0;\nagain:\n");
    for (size_t i = 0; i < run.size(); ++i) {
        const insn& in = run[i];
        const c25_op& op = c25_ops[in.op];
        unsigned a = in.addr, w0 = in.w0, w1 = in.w1;
        std::string n = op.name;
        // The timer goes down once per instruction, outside the repeat macro, and wraps from 0 to
        // FFFF.
        std::fprintf(o, "    // %s at %04X\n    d->tim = uint16_t(d->tim - 1);\n", op.name, a);
        switch (op.fmt) {
        case c25_fmt::s4_w:
        case c25_fmt::r_w:
            // The constant is passed as a literal, so pc goes straight past both words and no k_w
            // copy is needed, unlike in emit_case.
            std::fprintf(o, "    d->pc = 0x%04X;\n    C25X_REP(c25x_%s(d, 0x%04X, 0x%04X));\n", (a + 2) & 0xFFFF,
                         op.name, w0, w1);
            break;
        case c25_fmt::br:
            std::fprintf(o, "    d->pc = 0x%04X;\n", (a + 1) & 0xFFFF);
            std::fprintf(o, "    C25X_REP(d->pc = uint16_t(d->pc + 1); c25x_%s(d, 0x%04X, 0x%04X));\n", op.name, w0,
                         w1);
            break;
        case c25_fmt::mem_w:
            std::fprintf(o, "    d->pc = 0x%04X;\n", (a + 2) & 0xFFFF);
            std::fprintf(o, "    { int32_t n_ = d->rptc; d->rptc = 0; c25x_%s(d, 0x%04X, 0x%04X, n_); }\n", op.name,
                         w0, w1);
            break;
        default:
            // Within a run APAC and NORM use their _op forms, without the address that emit_case
            // passes, and IN and OUT use _run forms. Ports that reach a hook do not get here,
            // because find_runs stops before them.
            std::fprintf(o, "    d->pc = 0x%04X;\n", (a + 1) & 0xFFFF);
            if (n == "APAC")
                std::fprintf(o, "    C25X_REP(c25x_APAC_op(d));\n");
            else if (n == "NORM")
                std::fprintf(o, "    C25X_REP(c25x_NORM_op(d, 0x%04X));\n", w0);
            else if (n == "IN" || n == "OUT")
                std::fprintf(o, "    C25X_REP(c25x_%s_run(d, 0x%04X));\n", op.name, w0);
            else
                std::fprintf(o, "    C25X_REP(c25x_%s(d, 0x%04X));\n", op.name, w0);
            break;
        }
        // With brk set, the run stops at once and reports what it has finished: in a looping run
        // of 5, a store in third place on the second round reports 5 + 3 = 8. The last instruction
        // needs no test, since the end of the run follows it.
        if (stores(in) && i + 1 < run.size())
            std::fprintf(o, "    if (d->brk)\n        return s.done(%s%u, 0x%04X);\n", loops ? "total + " : "",
                         unsigned(i + 1), a);
    }
    if (loops) {
        std::fprintf(o, "    total += %u;\n", unsigned(run.size()));
        // Goes round again only if the branch was taken and a full round still fits. With 5
        // instructions and a limit of 12, the total reaches 5 with 7 steps left, then 10 with 2
        // left, which is too few.
        std::fprintf(o, "    if (d->pc == 0x%04X && limit - total >= %u)\n        goto again;\n", start,
                     unsigned(run.size()));
        std::fprintf(o, "    return s.done(total, 0x%04X);\n}\n", unsigned(last.addr));
    } else {
        std::fprintf(o, "    return s.done(%u, 0x%04X);\n}\n", unsigned(run.size()), unsigned(last.addr));
    }
}

// A table by address of size entries (one at least): the function
// PREFIX_ADDR at each of the ascending addresses, nullptr elsewhere.
void emit_table(FILE* o, const char* decl, char prefix, uint32_t size, const std::vector<uint32_t>& at)
{
    // C++ has no arrays of length zero, so an empty table still gets one nullptr.
    std::fprintf(o, "const %s[%u] = {", decl, unsigned(size ? size : 1));
    size_t next = 0;
    for (uint32_t a = 0; a < size; ++a) {
        if (a % 8 == 0)
            std::fprintf(o, "\n   ");
        // One index is enough because the addresses ascend without duplicates: 0 and 2 with size 3
        // give c_0000, nullptr, c_0002.
        if (next < at.size() && at[next] == a) {
            std::fprintf(o, " %c_%04X,", prefix, unsigned(a));
            ++next;
        } else {
            std::fprintf(o, " nullptr,");
        }
    }
    if (!size)
        std::fprintf(o, " nullptr,");
    std::fprintf(o, "\n};\n");
}

// Writes count words from the lowest loaded address on. Gaps and addresses past the image become
// 0, so the array has its full length even if the file is shorter.
int emit_words(const char* name, uint32_t count, const char* out)
{
    uint32_t base = 0;
    while (base < 65536 && !g_loaded[base])
        ++base;
    FILE* o = std::fopen(out, "w");
    if (!o)
        die("cannot write the output");
    std::fprintf(o, "// Generated by c25xlat: program words.\n#include <cstdint>\n\n");
    // A const at namespace scope has internal linkage in C++, so the extern declaration comes
    // first to let other sources link to the array.
    std::fprintf(o, "extern const uint16_t %s[%u];\nconst uint16_t %s[%u] = {", name, unsigned(count), name, unsigned(count));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t a = base + i;
        uint16_t w = a < 65536 && g_loaded[a] ? g_img[a] : 0;
        std::fprintf(o, "%s0x%04X,", i % 12 ? " " : "\n    ", unsigned(w));
    }
    std::fprintf(o, "\n};\n");
    std::fclose(o);
    return 0;
}

// The 68020's upload as a state dump of DSP RAM holds it: 32,768 big-endian
// cells, the count in cell 0x300 and count + 1 words in the cells after it.
int extract_upload(const char* dump, const char* out)
{
    FILE* f = std::fopen(dump, "rb");
    if (!f)
        die("cannot read %s", dump);
    // One byte more than a dump holds, so that a longer file gives a different count and is
    // refused as well.
    std::vector<uint8_t> b(0x20001);
    size_t got = std::fread(b.data(), 1, b.size(), f);
    std::fclose(f);
    if (got != 0x20000)
        die("%s holds %u bytes, not the 131072 of a DSP RAM dump", dump, unsigned(got));
    auto cell = [&](uint32_t i) {
        const uint8_t* c = &b[size_t(i) * 4];
        return uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | c[3];
    };
    // The cell holds the number of words less one: 0x0FFF means 0x1000 words, in cells 0x301 to
    // 0x1300.
    uint32_t n = (cell(0x300) & 0xFFFF) + 1;
    if (0x301 + n > 0x8000 || 0x4000 + n > 0x10000)
        die("the upload count %u in cell 0x300 runs past DSP RAM", unsigned(n - 1));
    FILE* o = std::fopen(out, "wb");
    if (!o)
        die("cannot write %s", out);
    for (uint32_t i = 0; i < n; ++i) {
        // The low 16 bits of each cell are kept and written high byte first, the order load_image
        // reads.
        uint32_t w = cell(0x301 + i);
        std::fputc(int((w >> 8) & 0xFF), o);
        std::fputc(int(w & 0xFF), o);
    }
    std::fclose(o);
    std::fprintf(stderr, "c25xlat: %u upload words from %s\n", unsigned(n), dump);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char *name = nullptr, *out = nullptr, *words = nullptr, *dump = nullptr;
    uint32_t count = 0;
    std::set<uint32_t> seeds;
    std::vector<uint32_t> vias;
    bool with_runs = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves i past the value, so that the loop does not take it for an option.
        auto val = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "c25xlat: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--name")
            name = val();
        else if (a == "-o")
            out = val();
        else if (a == "--image")
            load_image(val());
        else if (a == "--seed")
            seeds.insert(num(val()));
        else if (a == "--seeds")
            read_seeds(val(), seeds);
        else if (a == "--via")
            vias.push_back(num(val()));
        else if (a == "--no-runs")
            with_runs = false;
        else if (a == "--words")
            words = val();
        else if (a == "--extract-upload")
            dump = val();
        else if (a == "--count")
            count = uint32_t(std::strtoul(val(), nullptr, 0));
        else {
            std::fprintf(stderr, "c25xlat: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    // Extraction and word output finish here, as they need neither seeds nor --name.
    if (dump && out)
        return extract_upload(dump, out);
    if (words && out)
        return emit_words(words, count, out);
    if (!name || !out) {
        std::fprintf(stderr, "usage: c25xlat --name FN -o OUT.cpp --image ADDR:FILE... [--seed A] [--seeds F] [--via A]\n");
        return 2;
    }
    // Looked up after all options are read, so --via may stand ahead of the --image that holds its
    // word. If 4002 holds 4100, --via 0x4002 makes 4100 a seed.
    for (uint32_t v : vias) {
        if (!g_loaded[v])
            die("entry word at %04X lies outside the program images", unsigned(v));
        seeds.insert(g_img[v]);
    }
    // The walk can end the program, so it comes before the output is opened, and a refusal leaves
    // an existing output file as it was.
    std::vector<insn> code = walk(seeds);
    // Calls and branches from the uploaded program into the built-in one show
    // how much of the built-in program an upload relies on.
    int32_t into_builtin = 0;
    for (const insn& in : code)
        if (in.addr >= 0x4000 && c25_ops[in.op].fmt == c25_fmt::br && in.w1 < 0x1000) {
            std::fprintf(stderr, "c25xlat: %s at %04X goes into the built-in program at %04X\n", c25_ops[in.op].name,
                         unsigned(in.addr), unsigned(in.w1));
            ++into_builtin;
        }

    FILE* o = std::fopen(out, "w");
    if (!o)
        die("cannot write the output");
    int32_t two = 0, copies = 0;
    for (const insn& in : code) {
        c25_fmt f = c25_ops[in.op].fmt;
        two += c25_words(f) == 2;
        copies += f == c25_fmt::s4_w || f == c25_fmt::r_w;
    }
    std::fprintf(o, "// Generated by c25xlat: %d cases, %d two-word, %d with a copy of their words.\n",
                 int(code.size()), int(two), int(copies));
    std::fprintf(o, "#include \"dsp/c25_exec_ops.h\"\n\nnamespace {\n");
    // The copies have to stand ahead of the case functions that name them.
    for (const insn& in : code) {
        c25_fmt f = c25_ops[in.op].fmt;
        if (f == c25_fmt::s4_w || f == c25_fmt::r_w)
            std::fprintf(o, "const uint16_t k_w%04X[2] = {0x%04X, 0x%04X};\n", unsigned(in.addr), unsigned(in.w0),
                         unsigned(in.w1));
    }
    // One function per instruction start, and a table by address: a step is
    // one indexed load and one call.
    for (const insn& in : code)
        emit_case(o, in);
    // The code is in address order, so its last instruction sets the table size. The generated
    // function compares pc with that size before it indexes the table.
    uint32_t size = code.empty() ? 0 : uint32_t(code.back().addr) + 1;
    std::vector<uint32_t> starts;
    for (const insn& in : code)
        starts.push_back(in.addr);
    std::fprintf(o, "\nusing case_fn = bool (*)(c25_dsp*);\n");
    emit_table(o, "case_fn k_cases", 'c', size, starts);
    std::fprintf(o, "} // namespace\n\nbool %s(c25_dsp* d, uint16_t pc);\n", name);
    std::fprintf(o, "bool %s(c25_dsp* d, uint16_t pc)\n{\n", name);
    std::fprintf(o, "    if (pc >= %uu || !k_cases[pc])\n        return c25x_nocase(d, pc);\n", unsigned(size));
    std::fprintf(o, "    return k_cases[pc](d);\n}\n");

    // The straight-line runs and their table by start address.
    std::vector<std::vector<insn>> runs;
    if (with_runs)
        runs = find_runs(code, seeds);
    // Without runs the output is complete at this point: it has the cases and their lookup, and
    // registers nothing.
    if (runs.empty()) {
        std::fclose(o);
        std::fprintf(stderr,
                     "c25xlat: %s: %d cases, %d two-word, %d with copies, %d transfers into the built-in program, "
                     "no runs\n",
                     name, int(code.size()), int(two), int(copies), int(into_builtin));
        return 0;
    }
    size_t run_insns = 0;
    std::fprintf(o, "\nnamespace {\n");
    for (const std::vector<insn>& r : runs) {
        emit_run(o, r);
        run_insns += r.size();
    }
    // The runs ascend by start, as emit_table needs, and each start is a decoded instruction, so
    // it lies below size.
    starts.clear();
    for (const std::vector<insn>& r : runs)
        starts.push_back(r.front().addr);
    std::fprintf(o, "\nusing run_fn = int32_t (*)(c25_dsp*, int32_t);\n");
    emit_table(o, "run_fn k_runs", 'r', size, starts);
    std::fprintf(o, "\n");
    std::fprintf(o, "int32_t runs(c25_dsp* d, int32_t limit)\n{\n    uint16_t pc = d->pc;\n");
    // Returns 0 where no run starts at pc, the same answer a run gives when the limit is too small
    // for it.
    std::fprintf(o, "    if (pc >= %uu || !k_runs[pc])\n        return 0;\n    return k_runs[pc](d, limit);\n}\n\n",
                 unsigned(size));
    // The call stands in the initialiser of a constant, so the runs are registered during static
    // initialisation without other code having to ask for it.
    std::fprintf(o, "[[maybe_unused]] const bool k_registered = c25_register_runs(%s, runs);\n} // namespace\n", name);
    std::fclose(o);
    std::fprintf(stderr, "c25xlat: %s: %d runs of %d instructions\n", name, int(runs.size()), int(run_insns));
    std::fprintf(stderr, "c25xlat: %s: %d cases, %d two-word, %d with copies, %d transfers into the built-in program\n",
                 name, int(code.size()), int(two), int(copies), int(into_builtin));
    return 0;
}
