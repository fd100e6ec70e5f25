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
    kept,    // a file of the player's about to be moved aside to be kept, with its identity
};

struct plat_journal_entry {
    plat_journal_kind kind = plat_journal_kind::made;
    plat_file_id id;       // made, aside
    int64_t at = 0;        // making: the time of day just before the file was made
    std::string name;      // the temporary file, or the name a file is moved aside to
    std::string from, to;  // aside, kept: where the file was; aside: where it was on its way to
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

// The most a journal holds. A session's notes are a few lines, cut back to
// those of the files still there every few dozen: a file far larger is none
// of the program's, and is not read whole.
constexpr size_t k_plat_journal_most = size_t(1) << 20;

// Whether name is a temporary name (plat_create_temp) of a file the rules
// call the program's own: in its own folder (a name without a folder), or
// one it saves elsewhere (rules.saved_elsewhere). No part of it is "..".
bool plat_journal_temp_ours(const std::string& name, const plat_journal_rules& rules);
// Whether an aside note names the rules' recording: from its name, to the
// one it goes on to, by one of the names it is set aside under; and whether a
// kept note names a file the program saves elsewhere, by one of the names it
// is kept under (rules.kept_tag).
bool plat_journal_aside_ours(const plat_journal_entry& e, const plat_journal_rules& rules);
bool plat_journal_kept_ours(const plat_journal_entry& e, const plat_journal_rules& rules);

// Whether the identity of the file at a noted name proves it the file
// noted: all of it the same, and a time it was made that the system kept (a
// number alone may be a later file's).
bool plat_file_id_proves(const plat_file_id& noted, const plat_file_id& now);

// One entry's line, ended by a line end. Each name is given with its length
// in bytes; no name holds a line end, so every line but the last is whole.
std::string plat_journal_line(const plat_journal_entry& e);

// The entries of a journal's text, in order. Only the last line may be cut
// short (a kill in the middle of its write) and is passed over; any other
// line not in the journal's form makes the whole text foreign, with no
// entries, as does a line naming anything but the program's own files
// (plat_journal_temp_ours, plat_journal_aside_ours, plat_journal_kept_ours),
// and a text longer than
// k_plat_journal_most.
plat_journal_text plat_journal_read(const std::string& text, const plat_journal_rules& rules);
