// The records of the journal of a session's files (plat_journal_begin),
// written and read alike on every OS.
#pragma once
#include "board/platform/plat.h"

#include <cstdint>
#include <string>
#include <vector>

enum class plat_journal_kind {
    making,  // a temporary file is about to be made by this name
    made,    // the temporary file made, with its identity
    aside,   // a file about to be moved aside, with its identity
};

struct plat_journal_entry {
    plat_journal_kind kind = plat_journal_kind::made;
    plat_file_id id;       // made, aside
    int64_t at = 0;        // making: the time of day just before the file was made
    std::string name;      // the temporary file, or the name a file is moved aside to
    std::string from, to;  // aside: where the file was, and where it was on its way to
};

// What a journal's text is.
enum class plat_journal_form {
    empty,    // nothing in it
    ours,     // this version's journal
    older,    // an earlier version's, whose lines know a file by its number alone
    foreign,  // none the program wrote
};

struct plat_journal_text {
    plat_journal_form form = plat_journal_form::empty;
    std::vector<plat_journal_entry> entries;
};

// The first line of every journal, which tells it from a file of the
// player's by its name.
extern const char* const k_plat_journal_header;

// One entry's line, ended by a line end. Each name is given with its length
// in bytes, so that a name holds any byte and a line cut short by a kill is
// told apart from one in form.
std::string plat_journal_line(const plat_journal_entry& e);

// The entries of a journal's text, in order. The last line may be cut short
// (a kill in the middle of its write) and is passed over; any other line not
// in the journal's form makes the whole text foreign, with no entries, as
// does a temporary file's line naming anything but a temporary file.
plat_journal_text plat_journal_read(const std::string& text);
