// Reads arbitrary bytes as the notes of unfinished files (quellfir.unfinished),
// which may be a player's file by that name: nothing but the program's own
// notes is read as notes, every note of a file to be made names a temporary
// file, and the notes read, written again, read back as the same.
#include "board/platform/plat_journal.h"

#include <cstdint>
#include <string>

namespace {

bool same(const plat_journal_entry& a, const plat_journal_entry& b)
{
    return a.kind == b.kind && a.id == b.id && a.at == b.at && a.name == b.name && a.from == b.from && a.to == b.to;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const plat_journal_text read = plat_journal_read(text);
    const bool has_header = text.rfind(k_plat_journal_header, 0) == 0;
    if ((read.form == plat_journal_form::ours) != has_header && read.form != plat_journal_form::foreign)
        __builtin_trap();
    if (read.form == plat_journal_form::foreign && !read.entries.empty())
        __builtin_trap();
    if (read.form == plat_journal_form::older && read.entries.empty())
        __builtin_trap();
    std::string again = k_plat_journal_header;
    for (const plat_journal_entry& e : read.entries) {
        if (e.name.empty() || (e.kind != plat_journal_kind::aside && e.name.size() <= 4))
            __builtin_trap();
        again += plat_journal_line(e);
    }
    if (read.form != plat_journal_form::ours)
        return 0;
    const plat_journal_text back = plat_journal_read(again);
    if (back.form != plat_journal_form::ours || back.entries.size() != read.entries.size())
        __builtin_trap();
    for (size_t i = 0; i < back.entries.size(); i++)
        if (!same(back.entries[i], read.entries[i]))
            __builtin_trap();
    return 0;
}
