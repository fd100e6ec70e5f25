// The 68020 translator's profile and entries files: each input is read as
// both. What either accepts must hold only addresses the translator can use.
#include "tools/m68k/m68k_prog.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Takes 1 to 64 ASCII letters, digits or underscores with no leading digit: "_a1" passes, "1a" and
// an empty name do not.
bool is_ident(const std::string& s)
{
    if (s.empty() || s.size() > 64 || !((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z') || s[0] == '_'))
        return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

// The bound is exclusive: with a size of 0x1000, 0xFFE passes, while 0xFFF is odd and 0x1000 lies
// outside.
bool code_address(uint32_t a, uint32_t size) { return (a & 1) == 0 && a < size; }

void check_profile(const m68k::Profile& p)
{
    if (p.image_size != m68k::k_image_size || p.code_regions.empty() || (p.have_reset && (p.reset_entry & 1)))
        __builtin_trap();
    // Both ends belong to the region, so one with first equal to second is valid and second must
    // stay below the image size.
    for (const auto& r : p.code_regions)
        if (r.first > r.second || r.second >= p.image_size)
            __builtin_trap();
    for (uint32_t v : p.seeds)
        if (!code_address(v, p.image_size))
            __builtin_trap();
    for (uint32_t v : p.vector_bases)
        if (!code_address(v, p.image_size))
            __builtin_trap();
    for (const m68k::Side& s : p.sides) {
        if (!is_ident(s.fn) || !is_ident(s.table) || !is_ident(s.lookup) || s.first == 0 || s.first > s.last ||
            !code_address(s.first, p.image_size) || (s.last & 1))
            __builtin_trap();
        // The message is a printf format: one %u and no other conversion.
        size_t pc = s.message.find('%');
        // An empty message passes. Otherwise the first % must start %u and no other may follow:
        // "at %u" passes, "%d", "%%" and "%u to %u" trap.
        if (!s.message.empty() && (pc == std::string::npos || s.message.compare(pc, 2, "%u") != 0 ||
                                   s.message.find('%', pc + 1) != std::string::npos))
            __builtin_trap();
    }
    for (const m68k::Quirk& q : p.quirks)
        if (q.at & 1)
            __builtin_trap();
    for (const auto& e : p.expect_insn)
        if (e.first & 1)
            __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    m68k::Profile p;
    std::string err;
    // Refusing the text is a normal result, but the error must then begin with the file name given
    // here and a colon.
    if (m68k::parse_profile(text, "fuzz.prof", p, err))
        check_profile(p);
    else if (err.rfind("fuzz.prof:", 0) != 0)
        __builtin_trap();
    std::vector<uint32_t> entries;
    // Emptied so that a message left by the profile parser cannot be taken for one from the
    // entries parser.
    err.clear();
    if (m68k::parse_entries(text, "fuzz.entries", m68k::k_image_size, entries, err)) {
        for (uint32_t v : entries)
            if (!code_address(v, m68k::k_image_size))
                __builtin_trap();
    } else if (err.rfind("fuzz.entries:", 0) != 0) {
        __builtin_trap();
    }
    return 0;
}
