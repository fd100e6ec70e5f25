// Reading the program image (lanes or a whole image), the game profile and
// entries files. All of it is outside input: sizes and numbers are checked.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include "m68k_prog.h"

namespace m68k {

// Turns program files and setup text into the image bytes, a Profile and a list of entry
// addresses. The two image loaders go through read_file, which limits the size, and then insist on
// an exact length. parse_profile takes text already in memory and goes line by line: split makes
// the words, the first word picks the branch, and parse_num and is_ident judge the fields. Lines
// act in file order, so an expect line for a side routine must follow its side line. Failure is
// false with a message in err, and outputs may by then be partly filled.
void interleave_lanes(const uint8_t* const lanes[4], uint8_t* image)
{
    // Each lane gives one byte of every four: for i = 2, lane 0 fills byte 8 and lane 3 fills byte
    // 11. No length is checked here, so each lane must hold k_lane_size bytes and image four times
    // that.
    for (uint32_t i = 0; i < k_lane_size; ++i)
        for (uint32_t k = 0; k < 4; ++k) image[4 * i + k] = lanes[k][i];
}

static bool read_file(const std::string& path, std::vector<uint8_t>& out, std::string& err)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        err = "cannot open " + path;
        return false;
    }
    f.seekg(0, std::ios::end);
    std::streamoff n = f.tellg();
    f.seekg(0, std::ios::beg);
    // tellg gives -1 on failure, which the first test catches. The shift binds before the
    // comparison, so the limit is 64 MiB; it is tested before the resize so that an oversized file
    // costs no memory.
    if (n < 0 || n > std::streamoff(64) << 20) {
        err = path + ": not a program image or lane";
        return false;
    }
    out.resize(size_t(n));
    // An empty file skips the read and succeeds with an empty vector; the callers then refuse it
    // by its length.
    if (n && !f.read(reinterpret_cast<char*>(out.data()), n)) {
        err = "cannot read " + path;
        return false;
    }
    return true;
}

// Reads and measures all four lanes in local buffers before it touches image, so a failed load
// leaves the caller's vector as it was.
bool load_lanes(const std::string& dir, std::vector<uint8_t>& image, std::string& err)
{
    // The position in this list is the lane number, and so the byte's place within each group of
    // four; another order would scramble the image.
    static const char* const names[4] = {"qv2verb.4", "qv2verb.3", "qv2verb.2", "qv2verb.1"};
    std::vector<uint8_t> lane[4];
    const uint8_t* p[4];
    for (int k = 0; k < 4; ++k) {
        std::string path = dir + "/" + names[k];
        if (!read_file(path, lane[k], err)) return false;
        if (lane[k].size() != k_lane_size) {
            err = path + ": " + std::to_string(lane[k].size()) + " bytes, expected " + std::to_string(k_lane_size);
            return false;
        }
        p[k] = lane[k].data();
    }
    image.assign(k_image_size, 0);
    interleave_lanes(p, image.data());
    return true;
}

// Reads straight into image, so unlike load_lanes a file of the wrong length has already replaced
// the caller's contents when this returns false.
bool load_image(const std::string& path, std::vector<uint8_t>& image, std::string& err)
{
    if (!read_file(path, image, err)) return false;
    if (image.size() != k_image_size) {
        err = path + ": " + std::to_string(image.size()) + " bytes, expected " + std::to_string(k_image_size);
        return false;
    }
    return true;
}

// Regions may overlap and stand in any order. Both bounds belong to a region: 0x1000 to 0x1FFF
// includes 0x1FFF.
bool Profile::in_code(uint32_t a) const
{
    for (auto& r : code_regions)
        if (a >= r.first && a <= r.second) return true;
    return false;
}

namespace {

// The whole string must be digits: no sign, space or suffix. A leading zero does not mean octal,
// so "010" is 10, and a bare "0x" is too short for the prefix test and fails at the x. v is
// written only on success.
bool parse_num(const std::string& s, uint32_t& v)
{
    if (s.empty()) return false;
    const char* p = s.c_str();
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        p += 2;
    }
    uint64_t acc = 0;
    for (; *p; ++p) {
        int d;
        if (*p >= '0' && *p <= '9') d = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
        else return false;
        // acc is at most 0xFFFFFFFF before each step, so the 64-bit product cannot wrap before the
        // test below. "0x100000000" is refused at its ninth digit.
        acc = acc * uint64_t(base) + uint64_t(d);
        if (acc > 0xFFFFFFFFu) return false;
    }
    v = uint32_t(acc);
    return true;
}

bool is_ident(const std::string& s)
{
    // The cast matters because isalpha is undefined for negative char values other than EOF.
    if (s.empty() || s.size() > 64 || !(isalpha((unsigned char)s[0]) || s[0] == '_')) return false;
    for (char c : s)
        if (!(isalnum((unsigned char)c) || c == '_')) return false;
    return true;
}

// Splits a line into words; a double-quoted word keeps its spaces and takes
// the escapes \n and \\ and \".
bool split(const std::string& line, std::vector<std::string>& w)
{
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') { ++i; continue; }
        // A '#' opens a comment only where a word would begin; within a word, as in a#b, it is
        // kept.
        if (line[i] == '#') break;
        // Bare and quoted parts run together into one word, so message="a b" arrives as message=a
        // b. A lone pair of quotes still yields an empty word.
        std::string cur;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            if (line[i] == '"') {
                ++i;
                while (i < line.size() && line[i] != '"') {
                    if (line[i] == '\\' && i + 1 < line.size()) {
                        char c = line[i + 1];
                        cur += c == 'n' ? '\n' : c;
                        i += 2;
                    } else {
                        cur += line[i++];
                    }
                }
                if (i >= line.size()) return false;
                ++i;
            } else {
                cur += line[i++];
            }
        }
        w.push_back(cur);
    }
    return true;
}

}  // namespace

// Adds to p without clearing it first. The first bad line ends the parse, and whatever earlier
// lines stored stays in p.
bool parse_profile(const std::string& text, const std::string& name, Profile& p, std::string& err)
{
    std::istringstream in(text);
    std::string line;
    int ln = 0;
    std::string cont;
    // Returns false so that a branch can report and leave in one statement. ln is captured by
    // reference; for a continued line it is the number of the last physical line.
    auto fail = [&](const std::string& m) {
        err = name + ":" + std::to_string(ln) + ": " + m;
        return false;
    };
    while (std::getline(in, line)) {
        ++ln;
        if (!line.empty() && line.back() == '\\') {
            // The backslash becomes a space, so words on either side of the break stay apart.
            // Joining comes before split, so a '#' comment in the first part also swallows the
            // lines joined to it.
            cont += line.substr(0, line.size() - 1) + " ";
            continue;
        }
        line = cont + line;
        cont.clear();
        std::vector<std::string> w;
        if (!split(line, w)) return fail("unterminated quote");
        if (w.empty()) continue;
        const std::string& key = w[0];
        // A missing word fails just like a malformed one, so the branches need no separate length
        // test.
        auto num = [&](size_t i, uint32_t& v) { return i < w.size() && parse_num(w[i], v); };
        auto kv = [&](const std::string& word, std::string& k, std::string& v) {
            // Only the first '=' divides the word, so a value may contain more of them.
            size_t eq = word.find('=');
            if (eq == std::string::npos) return false;
            k = word.substr(0, eq);
            v = word.substr(eq + 1);
            return true;
        };
        if (key == "image-size") {
            // Only one size is accepted and it equals the default, so the line merely confirms it,
            // and the later bounds tests against p.image_size hold with or without it.
            if (!num(1, p.image_size) || p.image_size != k_image_size) return fail("image-size must be 0x400000");
        } else if (key == "no-code-below") {
            if (!num(1, p.no_code_below)) return fail("bad number");
        } else if (key == "reset-entry") {
            if (!num(1, p.reset_entry) || (p.reset_entry & 1)) return fail("bad reset entry");
            p.have_reset = true;
        } else if (key == "vector-base" || key == "seed") {
            for (size_t i = 1; i < w.size(); ++i) {
                // Odd addresses are refused because 68020 instructions start on even ones.
                uint32_t v;
                if (!num(i, v) || (v & 1) || v >= p.image_size) return fail("bad address '" + w[i] + "'");
                (key == "seed" ? p.seeds : p.vector_bases).push_back(v);
            }
        } else if (key == "code-region") {
            uint32_t a, b;
            // b is inclusive, so the last allowed value is image_size - 1; with a <= b that bounds
            // a as well.
            if (!num(1, a) || !num(2, b) || a > b || b >= p.image_size) return fail("bad code region");
            p.code_regions.push_back({a, b});
        } else if (key == "side") {
            Side s;
            if (w.size() < 2 || !is_ident(w[1])) return fail("side needs a routine name");
            s.fn = w[1];
            for (size_t i = 2; i < w.size(); ++i) {
                std::string k, v;
                if (!kv(w[i], k, v)) return fail("bad side field '" + w[i] + "'");
                uint32_t n = 0;
                if (k == "first" || k == "last") {
                    if (!parse_num(v, n) || (n & 1) || n >= p.image_size) return fail("bad side address");
                    (k == "first" ? s.first : s.last) = n;
                } else if (k == "table" || k == "lookup") {
                    if (!is_ident(v)) return fail("bad name '" + v + "'");
                    (k == "table" ? s.table : s.lookup) = v;
                } else if (k == "calls") {
                    // Accepted as a statement about the routine only; nothing is stored.
                    if (v != "indirect") return fail("calls must be indirect");
                } else if (k == "message") {
                    // One frame-number conversion and nothing else that printf reads.
                    size_t pc = v.find('%');
                    // "%%" fails too, since its second character is not u: "frame %u" passes,
                    // "100%% %u" does not.
                    if (pc == std::string::npos || v.compare(pc, 2, "%u") != 0 || v.find('%', pc + 1) != std::string::npos)
                        return fail("message must hold exactly one %u");
                    s.message = v;
                } else {
                    return fail("unknown side field '" + k + "'");
                }
            }
            // Both fields start at 0, so this also catches a missing one: no first leaves 0, and
            // no last leaves it below first.
            if (s.last < s.first || s.first == 0) return fail("side needs first <= last");
            p.sides.push_back(s);
        } else if (key == "expect") {
            if (w.size() >= 3 && w[1] == "side") {
                Side* s = nullptr;
                // The search runs on after a match, so of two sides with one name the later gets
                // the expectations.
                for (auto& x : p.sides)
                    if (x.fn == w[2]) s = &x;
                if (!s) return fail("expect for an unknown side routine");
                s->have_expect = true;
                for (size_t i = 3; i < w.size(); ++i) {
                    std::string k, v;
                    uint32_t n;
                    if (!kv(w[i], k, v)) return fail("bad expect field");
                    if (k == "last-insn") {
                        // rfind from position 0 is a prefix test, and it guards the substr:
                        // "jsr:0x1234" leaves "0x1234" to parse.
                        if (v.rfind("jsr:", 0) != 0 || !parse_num(v.substr(4), n)) return fail("last-insn must be jsr:ADDR");
                        s->ex_last_target = n;
                    } else if (!parse_num(v, n)) {
                        return fail("bad expect number");
                    } else if (k == "insns") s->ex_insns = n;
                    else if (k == "jsr") s->ex_jsr = n;
                    else if (k == "rts") s->ex_rts = n;
                    else return fail("unknown expect field '" + k + "'");
                }
            } else if (w.size() == 4 && w[1] == "insn") {
                // Exactly four words are required, so an instruction text containing spaces has to
                // be quoted. It is only stored here, not compared.
                uint32_t a;
                if (!num(2, a) || (a & 1)) return fail("bad expect address");
                p.expect_insn.push_back({a, w[3]});
            } else {
                return fail("bad expect line");
            }
        } else if (key == "quirk") {
            if (w.size() < 2 || w[1] != "aux-branch") return fail("unknown quirk");
            Quirk q;
            // at defaults to 0, so a flag is needed to tell a missing field from at=0.
            bool have_at = false;
            for (size_t i = 2; i < w.size(); ++i) {
                std::string k, v;
                uint32_t n;
                if (!kv(w[i], k, v) || !parse_num(v, n)) return fail("bad quirk field");
                if (k == "at") { q.at = n; have_at = true; }
                else if (k == "clear") q.clear = n;
                else if (k == "test") q.test = n;
                else if (k == "target") q.target = n;
                else return fail("unknown quirk field '" + k + "'");
            }
            if (!have_at || (q.at & 1)) return fail("quirk needs an even at=");
            p.quirks.push_back(q);
        } else {
            return fail("unknown key '" + key + "'");
        }
    }
    if (p.code_regions.empty()) {
        ln = 0;
        return fail("no code-region");
    }
    return true;
}

// Appends in file order and keeps duplicates. Entries before a bad line remain in out.
bool parse_entries(const std::string& text, const std::string& name, uint32_t image_size,
                   std::vector<uint32_t>& out, std::string& err)
{
    std::istringstream in(text);
    std::string line;
    int ln = 0;
    while (std::getline(in, line)) {
        ++ln;
        size_t h = line.find('#');
        if (h != std::string::npos) line.resize(h);
        std::istringstream ws(line);
        std::string word;
        if (!(ws >> word)) continue;
        std::string rest;
        uint32_t v;
        // Bare digits are hexadecimal here, so "1000" means 0x1000, whereas parse_num alone would
        // read it as decimal.
        std::string hexw = word.rfind("0x", 0) == 0 || word.rfind("0X", 0) == 0 ? word : "0x" + word;
        // A second word on the line succeeds in the extraction and so makes the line an error.
        if ((ws >> rest) || !parse_num(hexw, v) || (v & 1) || v >= image_size) {
            err = name + ":" + std::to_string(ln) + ": not an even hexadecimal address in the image: '" + word + "'";
            return false;
        }
        out.push_back(v);
    }
    return true;
}

}  // namespace m68k
