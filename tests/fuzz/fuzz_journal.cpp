// Reads arbitrary bytes as the notes of unfinished files (quellfir.unfinished),
// which may be a player's file by that name: nothing but the program's own
// notes is read as notes, every note names one of the program's own files,
// and the notes read, written again, read back as the same.
#include "board/platform/plat_journal.h"

#include <cstdint>
#include <string>

namespace {

// The program's own files as the launcher names them: ROM files and dumps
// outside its folder, and the session's recording.
plat_journal_rules rules()
{
    plat_journal_rules r;
    r.saved_elsewhere = [](const std::string& file) { return file == "qv2verb.1" || file == "wram_f30.bin"; };
    r.current = "last-session.inputs";
    r.previous = "previous-session.inputs";
    r.aside_tag = ".aside";
    r.kept_tag = ".before-zip";
    return r;
}

bool same(const plat_journal_entry& a, const plat_journal_entry& b)
{
    return a.kind == b.kind && a.id == b.id && a.at == b.at && a.name == b.name && a.from == b.from && a.to == b.to;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const plat_journal_rules own = rules();
    const plat_journal_text read = plat_journal_read(text, own);
    const bool has_header = text.rfind(k_plat_journal_header, 0) == 0;
    if ((read.form == plat_journal_form::ours) != has_header && read.form != plat_journal_form::foreign)
        __builtin_trap();
    if (read.form == plat_journal_form::foreign && !read.entries.empty())
        __builtin_trap();
    if (read.form == plat_journal_form::older && read.entries.empty())
        __builtin_trap();
    std::string again = k_plat_journal_header;
    for (const plat_journal_entry& e : read.entries) {
        const bool ours = e.kind == plat_journal_kind::aside  ? plat_journal_aside_ours(e, own)
                          : e.kind == plat_journal_kind::kept ? plat_journal_kept_ours(e, own)
                                                              : plat_journal_temp_ours(e.name, own);
        if (!ours || e.name.find('\n') != std::string::npos)
            __builtin_trap();
        again += plat_journal_line(e);
    }
    if (read.form != plat_journal_form::ours)
        return 0;
    const plat_journal_text back = plat_journal_read(again, own);
    if (back.form != plat_journal_form::ours || back.entries.size() != read.entries.size())
        __builtin_trap();
    for (size_t i = 0; i < back.entries.size(); i++)
        if (!same(back.entries[i], read.entries[i]))
            __builtin_trap();
    return 0;
}
