// The lines of the journal of temporary files (plat_journal_begin), written
// and read alike on every OS.
#pragma once
#include "board/platform/plat.h"

#include <string>
#include <vector>

struct plat_journal_entry {
    plat_file_id id;
    std::string name;
};

// One entry's line, ended by a line end.
std::string plat_journal_line(const plat_journal_entry& e);
// The entries of a journal's text, in order. A line cut short (by a kill in
// the middle of its write) or not in the journal's form is passed over, as
// is one that names anything but a temporary file. *foreign (when given):
// whether a whole line is not in the journal's form, so that the file is
// none the journal wrote.
std::vector<plat_journal_entry> plat_journal_read(const std::string& text, bool* foreign = nullptr);
