/*
 * Recovers the reachable instructions of a 16-bit program image by walking its control flow, since
 * the length of an immediate depends on the M and X flags in force. Each address is paired with a
 * width state, decoded once per pair, and its successors go on a work list. A second, smaller walk
 * answers which widths a subroutine may hand back, so that the code after a call is decoded in
 * those too. Handlers and code after a status pull are then queued again until the set of decoded
 * pairs stops growing. The sorted result can be laid out as an indexed table with up to four
 * variants per address.
 */
#include "sound/m377_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "sound/m377_optable.h"

namespace {

// The reset vector at 0xFFFE is left out because the scan starts there separately, in width state
// 3 alone; these are retried in each state the program is found to use.
constexpr uint16_t k_vectors[] = {0xFFD6, 0xFFDC, 0xFFDE, 0xFFD8, 0xFFDA, 0xFFEE, 0xFFEC, 0xFFEA,
                                  0xFFE8, 0xFFE6, 0xFFE4, 0xFFE2, 0xFFE0, 0xFFF4, 0xFFF2, 0xFFF0};

// Reading past the image gives 0, so decoding can peek at following bytes before the length is
// known, and a short image needs no separate check.
uint8_t rom_at(std::span<const uint8_t> rom, uint32_t addr) { return addr < rom.size() ? rom[addr] : 0; }
uint16_t rom_word(std::span<const uint8_t> rom, uint32_t addr) {
    return static_cast<uint16_t>(rom_at(rom, addr) | (rom_at(rom, addr + 1) << 8));
}

// Takes a 32-bit address on purpose: a long target in another bank must fail here instead of being
// cut down to 16 bits first.
bool in_program(uint32_t addr) { return addr >= snd_xlat_first && addr <= 0xFFFF; }

std::string hex_note(const char* what, uint16_t addr) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s at %04X", what, addr);
    return buf;
}

// Operand value of the bytes after the opcode (little-endian, n bytes).
uint32_t operand(const m377_insn& in, int first, int n) {
    uint32_t v = 0;
    // Goes from the highest byte down, so bytes 34 12 give first 0x12, then 0x1234.
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | in.bytes[first + i];
    return v;
}

// Width state for whatever follows this instruction. Pulls of ps leave it unchanged here, since
// the pulled value is not in the bytes; callers deal with those through pulls_ps.
uint8_t after_flags(const m377_insn& in) {
    uint8_t w = in.w;
    const int o = in.prefix + 1;
    switch (in.opcode) {
    // M is bit 5 and X bit 4 of the mask, so shifting by 4 lands them on the 2*M + X layout: SEP
    // #$30 gives 3, and CLP #$20 takes state 3 to 1.
    case 0xE2: w |= static_cast<uint8_t>((in.bytes[o] >> 4) & 3); break;
    case 0xC2: w &= static_cast<uint8_t>(~((in.bytes[o] >> 4) & 3)); break;
    case 0xF8: w |= 2; break;
    case 0xD8: w &= 1; break;
    default: break;
    }
    return w;
}

// Target of a jump or call whose destination is in its operand.
uint32_t direct_target(const m377_insn& in) {
    const m377_op& op = m377_opcode(in.opcode);
    const int o = in.prefix + 1;
    uint16_t next = static_cast<uint16_t>(in.addr + in.len);
    // Displacements count from the following instruction and wrap within 16 bits: 80 FE at C100
    // has next = C102 and so targets C100.
    if (op.mode == m377_mode::rel) return static_cast<uint16_t>(next + static_cast<int8_t>(in.bytes[o]));
    if (op.mode == m377_mode::rel16) return static_cast<uint16_t>(next + operand(in, o, 2));
    // The bank byte is kept, so a target such as 01C100 stays above 0xFFFF and the in_program test
    // turns it down.
    if (op.mode == m377_mode::lng) return operand(in, o, 3);
    return operand(in, o, 2);
}

// PLP does so unconditionally, PUL only when bit 7 of its register mask is set.
bool pulls_ps(const m377_insn& in) {
    return in.opcode == 0x28 || (in.opcode == 0xFB && (in.bytes[in.prefix + 1] & 0x80));
}

// The width states in which a subroutine entered at (addr, w) returns: a
// subroutine may leave other widths to its caller. A pulled ps is taken to
// restore the width the subroutine was entered with (PHP ... PLP).
struct return_widths {
    std::span<const uint8_t> rom;
    std::map<uint32_t, std::set<uint8_t>> memo;

    // Depth-first walk of the subroutine's own paths, calling itself for nested calls and
    // collecting the width state at each RTS or RTL. The reference points into memo; std::map
    // keeps it valid while further entries are added.
    const std::set<uint8_t>& of(uint16_t entry, uint8_t w0) {
        uint32_t key = entry * 4u + w0;
        auto it = memo.find(key);
        if (it != memo.end()) return it->second;  // also a recursion in progress: none known yet
        // The empty placeholder must exist before the walk starts, or a routine that calls itself
        // would recurse without end.
        memo[key];
        std::set<uint8_t> out;
        std::set<uint32_t> seen;
        std::vector<std::pair<uint16_t, uint8_t>> todo = {{entry, w0}};
        // The cap on distinct address and width pairs bounds the work; when it is hit, the widths
        // gathered so far are the answer.
        while (!todo.empty() && seen.size() < 20000) {
            auto [a, w] = todo.back();
            todo.pop_back();
            // Loops in the subroutine end here, because a pair already visited is not expanded
            // again.
            if (!seen.insert(a * 4u + w).second) continue;
            m377_insn in;
            if (!m377_decode(rom, a, w, &in)) continue;
            const m377_op& op = m377_opcode(in.opcode);
            uint16_t next = static_cast<uint16_t>(in.addr + in.len);
            uint8_t w2 = after_flags(in);
            auto go = [&](uint32_t t, uint8_t tw) {
                if (in_program(t)) todo.push_back({static_cast<uint16_t>(t), tw});
            };
            switch (op.flow) {
            case m377_flow::next:
                // An undefined sub-opcode has flow next in the main table, so the stop has to be
                // recognised from the sub-table.
                if (op.mode == m377_mode::ext && !m377_ext_find(in.bytes[in.prefix + 1])) break;
                go(next, w2);
                // Added to the unchanged state, not in place of it, since the pull may not match a
                // push made at entry.
                if (pulls_ps(in)) go(next, w0);
                break;
            case m377_flow::branch:
                go(direct_target(in), w2);
                go(next, w2);
                break;
            case m377_flow::jump: go(direct_target(in), w2); break;
            case m377_flow::call: {
                go(next, w2);
                uint32_t t = direct_target(in);
                if (in_program(t))
                    for (uint8_t r : std::set<uint8_t>(of(static_cast<uint16_t>(t), w2))) go(next, r);
                break;
            }
            case m377_flow::computed_call: go(next, w2); break;
            case m377_flow::ret:
                if (in.opcode != 0x40) out.insert(w);  // RTS, RTL; not RTI
                break;
            case m377_flow::computed:
            case m377_flow::stop: break;
            }
        }
        // Replaces the placeholder, so later queries for the same entry and width are answered
        // without a walk.
        return memo[key] = out;
    }
};

}  // namespace

bool m377_decode(std::span<const uint8_t> rom, uint16_t addr, uint8_t w, m377_insn* out) {
    m377_insn in{};
    in.addr = addr;
    in.w = static_cast<uint8_t>(w & 3);
    uint32_t a = addr;
    in.prefix = rom_at(rom, a) == 0x42;
    in.opcode = rom_at(rom, a + in.prefix);
    // m377_length leaves the prefix out, hence the addition: 42 A9 34 12 is 1 + 3 = 4 bytes with M
    // clear, but 3 with M set. The longest form, a prefixed BBS or BBC on an absolute address with
    // a 16-bit mask, takes 7 bytes and fits in bytes[8].
    in.len = static_cast<uint8_t>(in.prefix + m377_length(in.opcode, rom_at(rom, a + in.prefix + 1), in.w));
    // Both the first and the last byte are tested, and out is left untouched on failure.
    if (!in_program(a) || !in_program(a + in.len - 1)) return false;
    for (int i = 0; i < in.len; ++i) in.bytes[i] = rom_at(rom, a + static_cast<uint32_t>(i));
    *out = in;
    return true;
}

bool m377_parse_seeds(const std::string& text, std::vector<m377_seed>* seeds, std::string* err) {
    std::istringstream in(text);
    std::string line;
    unsigned lineno = 0;
    while (std::getline(in, line)) {
        ++lineno;
        // With no '#', find returns npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::istringstream ls(line);
        std::string a, w, extra;
        ls >> a >> w >> extra;
        const char* why = nullptr;
        char* end = nullptr;
        unsigned long addr = std::strtoul(a.c_str(), &end, 16);
        // strtoul accepts a sign and would wrap a negative number, so signs are refused first; a
        // non-zero *end means trailing characters that are not hex digits. A number too large to
        // convert comes back as ULONG_MAX and fails the range test that follows.
        if (a.empty() || a[0] == '-' || a[0] == '+' || *end)
            why = "the address is not a hexadecimal number";
        else if (addr > 0xFFFF)
            why = "the address lies outside bank 0 (0000-FFFF)";
        else if (w.empty())
            why = "the width state (0-3) is missing";
        else if (w.size() != 1 || w[0] < '0' || w[0] > '3')
            why = "the width state is not 0, 1, 2 or 3";
        else if (!extra.empty())
            why = "more than an address and a width state";
        if (why) {
            *err = "line " + std::to_string(lineno) + ": " + why + ": '" +
                   line.substr(0, line.find_last_not_of(" \t\r") + 1) + "'";
            // Seeds from earlier lines stay in the vector; the caller must not take a failed parse
            // to have left it unchanged.
            return false;
        }
        seeds->push_back({static_cast<uint16_t>(addr), static_cast<uint8_t>(w[0] - '0')});
    }
    return true;
}

m377_scan_result m377_scan(std::span<const uint8_t> rom, const std::vector<m377_seed>& seeds) {
    m377_scan_result res;
    // The key order, address first and then width, is what gives insns its promised sorting.
    std::map<uint32_t, m377_insn> found;  // key addr * 4 + w
    std::set<std::string> notes;
    std::vector<m377_seed> work;
    std::set<uint8_t> widths;
    std::set<uint16_t> restores;  // addresses after an instruction that pulls ps
    return_widths returns{rom, {}};

    auto push = [&](uint32_t addr, uint8_t w, uint16_t from) {
        if (!in_program(addr)) {
            notes.insert(hex_note("transfer out of the program", from));
            return;
        }
        // Checks only what is already decoded, so a pair can be queued twice; drain tests again
        // when it takes the pair off.
        if (!found.count(addr * 4 + w)) work.push_back({static_cast<uint16_t>(addr), w});
    };
    auto drain = [&] {
        while (!work.empty()) {
            m377_seed s = work.back();
            work.pop_back();
            uint32_t key = s.addr * 4u + s.w;
            if (found.count(key)) continue;
            m377_insn in;
            if (!m377_decode(rom, s.addr, s.w, &in)) {
                notes.insert(hex_note("instruction runs past the program", s.addr));
                continue;
            }
            // Recorded before the successors are pushed, so a jump to itself is not queued again.
            found[key] = in;
            widths.insert(in.w);
            const m377_op& op = m377_opcode(in.opcode);
            const int o = in.prefix + 1;
            uint16_t next = static_cast<uint16_t>(in.addr + in.len);
            uint8_t w2 = after_flags(in);
            switch (op.flow) {
            case m377_flow::next:
                if (op.mode == m377_mode::ext && !m377_ext_find(in.bytes[o])) break;  // stops the MCU
                // The widths after the pull are unknown, so the address is remembered and tried
                // later in each state seen.
                if (pulls_ps(in)) restores.insert(next);
                push(next, w2, in.addr);
                break;
            case m377_flow::branch: {
                // The displacement is the last byte both in plain branches and in BBS and BBC,
                // where it follows address and mask. For 24 10 01 FD at C100 with M set, next is
                // C104 and the target C101.
                int8_t d = static_cast<int8_t>(in.bytes[in.len - 1]);
                push(static_cast<uint16_t>(next + d), w2, in.addr);
                push(next, w2, in.addr);
                break;
            }
            case m377_flow::jump: push(direct_target(in), w2, in.addr); break;
            case m377_flow::call: {
                uint32_t t = direct_target(in);
                push(t, w2, in.addr);
                // Pushed even when the callee's return widths are unknown, so the walk does not
                // end at the call.
                push(next, w2, in.addr);
                if (in_program(t))
                    for (uint8_t r : std::set<uint8_t>(returns.of(static_cast<uint16_t>(t), w2))) push(next, r, in.addr);
                break;
            }
            case m377_flow::computed:
            case m377_flow::computed_call: {
                uint32_t p = operand(in, o, 2);
                // The upper bound keeps both bytes of the pointer word within bank 0.
                bool in_rom = p >= 0xC000 && p < 0xFFFF;
                if (in.opcode == 0x6C && in_rom) {
                    push(rom_word(rom, p), w2, in.addr);  // a pointer held in ROM
                } else if (in.opcode == 0xDC && in_rom && p < 0xFFFD && rom_at(rom, p + 2) == 0) {
                    push(rom_word(rom, p), w2, in.addr);
                } else if (in.opcode != 0x6C && in.opcode != 0xDC && in_rom) {
                    // A jump table in ROM: follow its words while they point into
                    // the program. Walking too much only adds entries nothing runs.
                    int n = 0;
                    // Ends at the first word that is erased or points outside the program, or
                    // after 256 entries. Words D100, D200, 0000 give n = 2.
                    for (uint32_t e = p; n < 256 && e < 0xFFFF && in_program(rom_word(rom, e)) &&
                                         rom_word(rom, e) != 0xFFFF;
                         e += 2, ++n)
                        push(rom_word(rom, e), w2, in.addr);
                    char buf[96];
                    std::snprintf(buf, sizeof buf, "computed %s at %04X: %d table entries followed from %04X",
                                  op.flow == m377_flow::computed ? "jump" : "call", in.addr, n, p);
                    notes.insert(buf);
                } else {
                    notes.insert(hex_note(op.flow == m377_flow::computed ? "computed jump (targets need seeds)"
                                                                         : "computed call (targets need seeds)",
                                          in.addr));
                }
                // The callee is not known for certain, so the code after it is walked in the
                // caller's widths only.
                if (op.flow == m377_flow::computed_call) push(next, w2, in.addr);
                break;
            }
            case m377_flow::ret:
            case m377_flow::stop: break;
            }
        }
    };

    push(rom_word(rom, 0xFFFE), 3, 0xFFFE);
    for (const m377_seed& s : seeds) push(s.addr, s.w & 3, s.addr);
    drain();
    // An interrupt keeps the width state of the code it interrupts, and a
    // pulled ps restores one the program was in, so handlers and the code
    // after PLP and PUL are walked in every state the program uses; repeat
    // until no new state appears.
    for (size_t before = 0; before != found.size();) {
        before = found.size();
        for (uint8_t w : std::set<uint8_t>(widths)) {
            for (uint16_t v : k_vectors) {
                uint16_t t = rom_word(rom, v);
                if (in_program(t) && t != 0xFFFF) push(t, w, v);  // erased vectors read 0xFFFF
            }
            for (uint16_t r : restores) push(r, w, r);
        }
        drain();
    }
    for (auto& [k, in] : found) res.insns.push_back(in);
    res.notes.assign(notes.begin(), notes.end());
    return res;
}

// Groups the instructions by address: index holds a slot number plus one, with 0 for no
// instruction, and each slot has one variant per width state. Earlier contents of out are dropped.
void m377_build_table(const std::vector<m377_insn>& insns, m377_table* out) {
    out->slots.clear();
    out->index.assign(snd_xlat_size, 0);
    int32_t count = 0;
    for (const m377_insn& in : insns) {
        // An address below snd_xlat_first wraps to a huge unsigned value, so the single comparison
        // after it rejects both ends.
        uint32_t k = in.addr - snd_xlat_first;
        if (k >= snd_xlat_size) continue;
        if (out->index[k] == 0) {
            out->slots.push_back({});
            out->index[k] = static_cast<uint16_t>(out->slots.size());
        }
        snd_variant& v = out->slots[out->index[k] - 1].variant[in.w & 3];
        // Counts a variant only while it is still empty, so a repeated address and width
        // overwrites the entry without being counted twice.
        count += v.len == 0;
        v = {};
        std::memcpy(v.bytes, in.bytes, in.len);
        v.opcode = in.opcode;
        v.prefix = in.prefix;
        v.len = in.len;
    }
    // Taken only after the last push_back, which may move the storage. The pointers refer to this
    // object's own vectors, so a copied m377_table would still point into the original.
    out->prog.index = out->index.data();
    out->prog.slots = out->slots.data();
    out->prog.count = count;
}
