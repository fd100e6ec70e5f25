// The journal of a session's temporary files and of the recording it moves
// aside: one line a note, after a header line of its own.
#include "board/platform/plat.h"
#include "board/platform/plat_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

const char* const k_plat_journal_header = "QUELLFIRE UNFINISHED 2\n";

bool operator==(const plat_file_id& a, const plat_file_id& b)
{
    return a.volume == b.volume && a.index == b.index && a.born == b.born;
}

bool plat_file_id_proves(const plat_file_id& noted, const plat_file_id& now) { return noted.born != 0 && noted == now; }

namespace {

struct journal {
    std::string path;        // empty: no journal begun
    plat_journal_rules rules;
    FILE* f = nullptr;       // open once the first file is noted; unbuffered
    bool failed = false;     // the file cannot be used: nothing more is noted
    std::vector<plat_journal_entry> noted;  // made and aside, while they may still be there
    size_t lines = 0;        // note lines in the file, after its header
    size_t kept = 0;         // of those, the ones the last rewrite wrote (the rest were appended since)
    int64_t size = 0;        // bytes in the file, up to the end of its last whole line
};
journal g_journal;

// Past this many lines, those of files that are gone (moved in or removed)
// are dropped, so that a session that dumps every frame keeps a short file.
constexpr size_t k_compact_at = 64;

// A file found by the name of a note of a file about to be made is that file
// only while it is empty and was made about when the note was written: the
// note comes just before the file, and nothing is written into the file
// before its identity is noted. The margin before allows for file times that
// lag the clock (a file system's coarse stamps, FAT's two seconds).
constexpr int64_t k_made_before_ns = 3'000'000'000;
constexpr int64_t k_made_after_ns = 10'000'000'000;

bool ends_with(const std::string& s, const char* end)
{
    const size_t n = std::strlen(end);
    return s.size() >= n && s.compare(s.size() - n, n, end) == 0;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// "N" of a temporary name "<file>.N.tmp": 1 to 99, as plat_first_free
// numbers them.
bool temp_number(const std::string& n)
{
    if (n.empty() || n.size() > 2 || n[0] < '1' || n[0] > '9')
        return false;
    return n.size() == 1 || (n[1] >= '0' && n[1] <= '9');
}

// Where a noted name lies: in the program's own folder (no folder part), in
// another folder, or nowhere a note may name (a part ".." leads out of any
// folder the program writes; a line end or NUL is in no name of its own).
enum class lies { own_folder, elsewhere, nowhere };

// *last: the name's last part.
lies where(const std::string& name, std::string* last)
{
    if (name.find('\n') != std::string::npos || name.find('\0') != std::string::npos)
        return lies::nowhere;
    size_t last_from = 0;
    for (size_t i = 0, from = 0; i <= name.size(); i++) {
        if (i < name.size() && !is_separator(name[i]))
            continue;
        if (i - from == 2 && name.compare(from, 2, "..") == 0)
            return lies::nowhere;
        last_from = from;
        from = i + 1;
    }
    *last = name.substr(last_from);
    return last_from == 0 ? lies::own_folder : lies::elsewhere;
}

// Whether a file of the last part file, where the name lies, is one the
// program saves.
bool saved_there(lies at, const std::string& file, const plat_journal_rules& rules)
{
    return !file.empty() && (at == lies::own_folder || (at == lies::elsewhere && rules.saved_elsewhere &&
                                                        rules.saved_elsewhere(file)));
}

// Whether name is base, or one of the numbered names after it
// (plat_numbered_name with the separator "-").
bool numbered_from(const std::string& name, const std::string& base)
{
    for (int n = 1; n <= k_plat_last_free_name; n++)
        if (name == plat_numbered_name(base.c_str(), "", "-", "", 1, n))
            return true;
    return false;
}

} // namespace

bool plat_journal_temp_ours(const std::string& name, const plat_journal_rules& rules)
{
    std::string last;
    const lies at = where(name, &last);
    if (!ends_with(last, ".tmp"))
        return false;
    const std::string file = last.substr(0, last.size() - 4);
    if (saved_there(at, file, rules))
        return true;
    const size_t dot = file.rfind('.');
    return dot != std::string::npos && temp_number(file.substr(dot + 1)) &&
           saved_there(at, file.substr(0, dot), rules);
}

bool plat_journal_aside_ours(const plat_journal_entry& e, const plat_journal_rules& rules)
{
    return !rules.current.empty() && e.from == rules.current && e.to == rules.previous &&
           numbered_from(e.name, rules.current + rules.aside_tag);
}

bool plat_journal_kept_ours(const plat_journal_entry& e, const plat_journal_rules& rules)
{
    std::string last;
    const lies at = where(e.from, &last);
    return !rules.kept_tag.empty() && at == lies::elsewhere && saved_there(at, last, rules) &&
           numbered_from(e.name, e.from + rules.kept_tag);
}

namespace {

// How much of a line's form one line holds.
enum class line_is {
    whole,  // every field, and nothing after them
    cut,    // the first part of a line in form: the line ends inside a field
    bad,    // not in form
};

// Reads the fields of one line, its line end taken off.
struct fields {
    std::string_view s;
    size_t at = 0;
    line_is got = line_is::whole;

    bool fail()
    {
        got = at >= s.size() ? line_is::cut : line_is::bad;
        return false;
    }
    bool bad()
    {
        got = line_is::bad;
        return false;
    }
    bool blank()
    {
        if (at >= s.size() || s[at] != ' ')
            return fail();
        at++;
        return true;
    }
    // Digits, then a blank.
    bool number(uint64_t* v)
    {
        const size_t from = at;
        *v = 0;
        for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; at++) {
            const uint64_t digit = uint64_t(s[at] - '0');
            if (*v > (UINT64_MAX - digit) / 10)
                return bad();
            *v = *v * 10 + digit;
        }
        if (at == from)
            return fail();
        return blank();
    }
    bool signed_number(int64_t* v)
    {
        uint64_t u = 0;
        if (!number(&u))
            return false;
        if (u > uint64_t(INT64_MAX))
            return bad();
        *v = int64_t(u);
        return true;
    }
    // A word of letters, then a blank.
    bool word(std::string* w)
    {
        const size_t from = at;
        while (at < s.size() && s[at] >= 'a' && s[at] <= 'z')
            at++;
        if (at == from)
            return fail();
        w->assign(s.substr(from, at - from));
        return blank();
    }
    // A name of the length given before it, then a blank, or the line's end
    // for the last one.
    bool name(std::string* out, bool last)
    {
        uint64_t n = 0;
        if (!number(&n))
            return false;
        if (n > s.size() - at) {
            at = s.size();
            return fail();
        }
        out->assign(s.substr(at, size_t(n)));
        at += size_t(n);
        if (out->empty() || out->find('\0') != std::string::npos)
            return bad();
        if (last)
            return at == s.size() || bad();
        return blank();
    }
    bool id(plat_file_id* id) { return number(&id->volume) && number(&id->index) && signed_number(&id->born); }
};

// One line of this version's journal.
line_is line(std::string_view s, plat_journal_entry* e)
{
    fields f{s};
    std::string kind;
    if (!f.word(&kind))
        return f.got;
    if (kind == "making") {
        e->kind = plat_journal_kind::making;
        (void)(f.signed_number(&e->at) && f.name(&e->name, true));
    } else if (kind == "made") {
        e->kind = plat_journal_kind::made;
        (void)(f.id(&e->id) && f.name(&e->name, true));
    } else if (kind == "aside") {
        e->kind = plat_journal_kind::aside;
        (void)(f.id(&e->id) && f.name(&e->name, false) && f.name(&e->from, false) && f.name(&e->to, true));
    } else if (kind == "kept") {
        e->kind = plat_journal_kind::kept;
        (void)(f.id(&e->id) && f.name(&e->name, false) && f.name(&e->from, true));
    } else {
        return line_is::bad;
    }
    return f.got;
}

// One line of the journal of an earlier version: "<volume> <index>
// <length> <name>", a temporary file known by its number alone.
line_is older_line(std::string_view s, plat_journal_entry* e)
{
    fields f{s};
    (void)(f.number(&e->id.volume) && f.number(&e->id.index) && f.name(&e->name, true));
    return f.got;
}

// Whether a whole note names the program's own files only.
bool names_ours(const plat_journal_entry& e, const plat_journal_rules& rules)
{
    switch (e.kind) {
    case plat_journal_kind::aside:
        return plat_journal_aside_ours(e, rules);
    case plat_journal_kind::kept:
        return plat_journal_kept_ours(e, rules);
    case plat_journal_kind::making:
    case plat_journal_kind::made:
        break;
    }
    return plat_journal_temp_ours(e.name, rules);
}

plat_journal_text read_lines(const std::string& text, size_t from, plat_journal_form form,
                             const plat_journal_rules& rules)
{
    plat_journal_text out;
    out.form = form;
    const std::string_view all(text);
    while (from < all.size()) {
        const size_t end = all.find('\n', from);
        const bool ended = end != std::string_view::npos;
        const std::string_view s = all.substr(from, ended ? end - from : std::string_view::npos);
        from = ended ? end + 1 : all.size();
        plat_journal_entry e;
        const line_is got = form == plat_journal_form::older ? older_line(s, &e) : line(s, &e);
        // A kill in the middle of an append cuts only the last line, which
        // has no line end then; any line ended is whole or none of ours.
        if (!ended && got != line_is::bad)
            break;
        if (got != line_is::whole || !names_ours(e, rules))
            return {plat_journal_form::foreign, {}};
        out.entries.push_back(std::move(e));
    }
    return out;
}

bool write_all(FILE* f, const std::string& text)
{
    return std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
}

std::string text_of(const std::vector<plat_journal_entry>& entries)
{
    std::string text = k_plat_journal_header;
    for (const plat_journal_entry& e : entries)
        text += plat_journal_line(e);
    return text;
}

// Cuts the file back to its whole lines after a write the disk took only
// part of; where even that fails the session notes nothing more, so that
// the cut line stays the last.
void cut_back(journal& j)
{
    std::clearerr(j.f);
    if (!plat_truncate_file(j.f, j.size))
        j.failed = true;
}

// Makes the journal hold exactly these lines. A kill or a full disk between
// the cut and the write loses them, and with them only the clearing of those
// files at the next start: nothing of the player's is at stake. A write the
// disk takes only part of leaves the file empty, never a header cut short.
bool rewrite(journal& j)
{
    const std::string text = text_of(j.noted);
    j.lines = j.kept = j.noted.size();
    j.size = 0;
    if (plat_truncate_file(j.f, 0) && write_all(j.f, text)) {
        j.size = int64_t(text.size());
        return true;
    }
    cut_back(j);
    return false;
}

// Whether the file e noted is still at its name, as it was noted.
bool still_there(const plat_journal_entry& e)
{
    plat_file_id now;
    return plat_file_id_at(e.name.c_str(), &now) && now == e.id;
}

void compact(journal& j)
{
    std::vector<plat_journal_entry> live;
    for (const plat_journal_entry& e : j.noted)
        if (still_there(e))
            live.push_back(e);
    if (live.size() == j.lines)
        return;
    j.noted = std::move(live);
    if (!rewrite(j))
        j.failed = true;
}

// The journal's stream, unbuffered: a write the disk refuses is refused at
// once, and nothing of it is held back to be written after the cut.
FILE* open_journal(const char* path)
{
    FILE* f = plat_open_appending(path);
    if (f)
        std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

// The journal opened for the session's notes, with its header once it is
// new. A line that cannot be written (a full disk) leaves its file out of
// the journal; the save itself goes on.
bool open_for_notes(journal& j)
{
    if (j.path.empty() || j.failed)
        return false;
    if (j.f)
        return true;
    j.f = open_journal(j.path.c_str());
    if (!j.f || std::fseek(j.f, 0, SEEK_END) != 0 || (j.size = std::ftell(j.f)) < 0) {
        if (j.f)
            std::fclose(j.f);
        j.f = nullptr;
        j.failed = true;
        return false;
    }
    if (j.size == 0) {
        const std::string header = k_plat_journal_header;
        if (!write_all(j.f, header)) {
            cut_back(j);
            j.failed = true;
            return false;
        }
        j.size = int64_t(header.size());
    }
    return true;
}

void note(const plat_journal_entry& e)
{
    journal& j = g_journal;
    if (!names_ours(e, j.rules) || !open_for_notes(j))
        return;
    if (j.lines >= j.kept + k_compact_at)
        compact(j);
    if (j.failed)
        return;
    const std::string text = plat_journal_line(e);
    if (!write_all(j.f, text)) {
        cut_back(j);
        return;
    }
    j.size += int64_t(text.size());
    j.lines++;
    if (e.kind != plat_journal_kind::making)
        j.noted.push_back(e);
}

// Notes the file at from, about to be moved to name (on its way to to).
void note_move(plat_journal_kind kind, const char* name, const char* from, const char* to)
{
    plat_journal_entry e;
    e.kind = kind;
    if (g_journal.path.empty() || !plat_file_id_at(from, &e.id))
        return;
    e.name = name;
    e.from = from;
    e.to = to;
    note(e);
}

std::string names_of(const std::vector<std::string>& names)
{
    std::string text;
    for (size_t i = 0; i < names.size(); i++)
        text.append(i == 0 ? "" : i + 1 == names.size() ? " and " : ", ").append(names[i]);
    return text;
}

// What a journal that cannot be read means for this session.
std::string unread_because(const char* path, const std::string& why)
{
    return std::string(path) + " " + why +
           ": it is left as it is, the temporary files a session stopped in a save may have left are not cleared, "
           "and this session notes none of its own";
}

std::string not_opened(const char* path, int err)
{
    switch (err) {
    case ELOOP:
        return unread_because(path, "is a link");
    case EISDIR:
        return unread_because(path, "is a folder");
    case EINVAL:
        return unread_because(path, "is not a file");
    default:
        return unread_because(path, std::string("cannot be read (") + plat_reason(err) + ")");
    }
}

// What a start does with the notes the session before left.
struct clearing {
    const plat_journal_rules& rules;
    plat_journal_report& r;
    std::vector<plat_journal_entry> retry;  // notes a later start is to try again
    std::vector<std::string> removed, stuck, unproven;
    std::vector<std::string> put_back;     // the set-aside names a note has dealt with
};

// Whether the file at the name of a note of a file about to be made is the
// one made then, killed before its identity was noted (k_made_before_ns).
bool made_then(const plat_journal_entry& e, plat_file_id* id)
{
    int64_t size = -1, modified = 0;
    return plat_file_id_at(e.name.c_str(), id, &size, &modified) && size == 0 &&
           modified >= e.at - k_made_before_ns && modified <= e.at + k_made_after_ns;
}

// Removes a file proven the one made, whose note is kept for a later start
// when it cannot be removed now.
void remove_made(clearing& c, const plat_journal_entry& e, const plat_file_id& id)
{
    if (plat_remove(e.name.c_str()) == 0) {
        c.removed.push_back(e.name);
        return;
    }
    c.stuck.push_back(e.name + " (" + plat_reason(errno) + ")");
    plat_journal_entry made = e;
    made.kind = plat_journal_kind::made;
    made.id = id;
    c.retry.push_back(std::move(made));
}

// A file by a noted name that cannot be proven the one made is left, and
// named this once (its note goes), unless a later note of that name proves
// the file there its own.
void leave_unproven(clearing& c, const plat_journal_entry& e)
{
    if (std::find(c.unproven.begin(), c.unproven.end(), e.name) == c.unproven.end())
        c.unproven.push_back(e.name);
}

// The names left unproven once every note is read: still taken, and by no
// file a note proved.
std::vector<std::string> still_unproven(const clearing& c)
{
    std::vector<std::string> left;
    for (const std::string& name : c.unproven) {
        const bool proven = std::find(c.removed.begin(), c.removed.end(), name) != c.removed.end() ||
                            std::any_of(c.retry.begin(), c.retry.end(),
                                        [&](const plat_journal_entry& k) { return k.name == name; });
        if (!proven && plat_name_taken(name.c_str()))
            left.push_back(name);
    }
    return left;
}

void clear_made(clearing& c, const plat_journal_entry& e)
{
    plat_file_id now;
    if (plat_file_id_at(e.name.c_str(), &now) && plat_file_id_proves(e.id, now))
        remove_made(c, e, now);
    else
        leave_unproven(c, e);
}

// Only the last note can be of a file that was being made when the session
// ended: any other is followed by its file's identity, or by the next name
// tried, where a file of the player's held this one.
void clear_making(clearing& c, const plat_journal_entry& e, bool last)
{
    if (!last)
        return;
    plat_file_id id;
    if (made_then(e, &id))
        remove_made(c, e, id);
    else
        leave_unproven(c, e);
}

// Why the file at to must not be replaced by a recording going on to it: a
// read-only mark, whatever the rules say, or the rules' own reason.
std::string kept_because(const plat_journal_rules& rules, const std::string& to)
{
    if (const int refused = plat_file_write_refusal(to.c_str()))
        return to + plat_refusal_words(refused);
    return rules.keeps ? rules.keeps(to.c_str()) : std::string();
}

// A recording moved aside by a session that was stopped before it could
// move it on: back under its name, or on to where it was going once another
// file has taken that name, where that file may be replaced. One the note
// does not prove is left to put_back_unnoted.
void put_back_noted(clearing& c, const plat_journal_entry& e)
{
    plat_file_id now;
    if (!plat_file_id_at(e.name.c_str(), &now) || !plat_file_id_proves(e.id, now))
        return;
    c.put_back.push_back(e.name);
    const std::string set = e.name + ", set aside by a session that was stopped, ";
    errno = 0;
    if (!plat_name_taken(e.from.c_str())) {
        if (plat_move_new(e.name.c_str(), e.from.c_str())) {
            c.r.put_back++;
            c.r.lines.push_back(set + "is back as " + e.from);
            return;
        }
    } else if (const std::string why = kept_because(c.rules, e.to); !why.empty()) {
        c.r.lines.push_back(set + "stays there: " + why);
        c.retry.push_back(e);
        return;
    } else if (plat_clear_read_only(e.to.c_str()) && plat_replace_file(e.name.c_str(), e.to.c_str())) {
        c.r.put_back++;
        c.r.lines.push_back(set + "has gone on to " + e.to);
        return;
    }
    c.r.lines.push_back(set + "cannot be put back (" + plat_reason(errno) + ")");
    c.retry.push_back(e);
}

// Clears what the session before left, by its notes; returns the notes that
// must stay for a later start.
std::vector<plat_journal_entry> clear_left(const std::vector<plat_journal_entry>& entries,
                                           const plat_journal_rules& rules, plat_journal_report* r,
                                           std::vector<std::string>* put_back)
{
    clearing c{rules, *r, {}, {}, {}, {}, {}};
    for (size_t i = 0; i < entries.size(); i++) {
        const plat_journal_entry& e = entries[i];
        switch (e.kind) {
        case plat_journal_kind::making:
            clear_making(c, e, i + 1 == entries.size());
            break;
        case plat_journal_kind::made:
            clear_made(c, e);
            break;
        case plat_journal_kind::aside:
            put_back_noted(c, e);
            break;
        case plat_journal_kind::kept:
            if (plat_file_id now; plat_file_id_at(e.name.c_str(), &now) && now == e.id)
                c.r.lines.push_back(e.name + " holds what was at " + e.from + " before a session that was stopped "
                                    "unpacked the ROM set's zip over it: it is left as it is, and can be removed "
                                    "if not needed");
            break;
        }
    }
    r->removed = int(c.removed.size());
    if (!c.removed.empty())
        r->lines.push_back("removed " + names_of(c.removed) + ", left by a session that was stopped in a save");
    if (!c.stuck.empty())
        r->lines.push_back("cannot remove " + names_of(c.stuck) +
                           ", left by a session that was stopped in a save: the next start tries again");
    if (const std::vector<std::string> unproven = still_unproven(c); !unproven.empty()) {
        const bool one = unproven.size() == 1;
        r->lines.push_back(names_of(unproven) + (one ? " is" : " are") +
                           " by the name of a temporary file that a session stopped in a save left, but the system "
                           "cannot tell " + (one ? "it" : "them") + " from a file of the player's: " +
                           (one ? "it is left as it is, and can be removed" : "they are left as they are, and can be "
                                                                             "removed") +
                           " if not yours");
    }
    *put_back = std::move(c.put_back);
    return std::move(c.retry);
}

// A recording under a name it is set aside by that no note proves (a file
// system that keeps no time a file was made, a folder copied, notes that are
// none of ours) is never left unnamed: one that reads as a recording goes
// back under its own name while nothing has that name, a move that replaces
// nothing and so needs no proof; any other is said, with what to do.
void put_back_unnoted(const plat_journal_rules& rules, const std::vector<std::string>& noted,
                      plat_journal_report* r)
{
    if (rules.current.empty())
        return;
    const char* current = rules.current.c_str();
    for (const std::string& name : plat_aside_names(current, rules.aside_tag.c_str())) {
        if (std::find(noted.begin(), noted.end(), name) != noted.end() || plat_file_size(name.c_str()) < 0)
            continue;
        const bool recording = rules.reads_as_recording && rules.reads_as_recording(name.c_str());
        errno = 0;
        if (recording && !plat_name_taken(current) && plat_move_new(name.c_str(), current)) {
            r->put_back++;
            r->lines.push_back(name + ", a recording set aside by a session that was stopped, is back as " +
                               rules.current);
            continue;
        }
        r->lines.push_back(name + " may be the recording of a session that was stopped as it set it aside: it is "
                                  "left as it is; give it another name to keep it, or remove it");
    }
}

// Reads the text of the journal at path, at most k_plat_journal_most bytes
// and one more; false with errno set when it cannot be read.
bool read_journal(FILE* f, std::string* text)
{
    char buf[4096];
    std::rewind(f);
    for (size_t n; text->size() <= k_plat_journal_most && (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        text->append(buf, n);
    return !std::ferror(f);
}

// The notes the session before left at path, read and acted on; *put_back:
// the set-aside names they dealt with.
void take_over(journal& j, plat_journal_report* r, std::vector<std::string>* put_back)
{
    const char* path = j.path.c_str();
    if (!plat_name_taken(path))
        return;
    errno = 0;
    FILE* f = open_journal(path);
    std::string text;
    if (!f || !read_journal(f, &text)) {
        const int err = errno;
        if (f)
            std::fclose(f);
        j.failed = true;
        r->lines.push_back(not_opened(path, err));
        return;
    }
    const plat_journal_text read = plat_journal_read(text, j.rules);
    switch (read.form) {
    case plat_journal_form::foreign:
        // A file of the player's by the journal's name: neither read for
        // files to remove nor written.
        std::fclose(f);
        j.failed = true;
        r->lines.push_back(unread_because(path, "is not a list of unfinished files that Quellfire wrote"));
        return;
    case plat_journal_form::older: {
        std::vector<std::string> names;
        for (const plat_journal_entry& e : read.entries)
            if (plat_name_taken(e.name.c_str()))
                names.push_back(e.name);
        const bool one = names.size() == 1;
        if (!names.empty())
            r->lines.push_back(std::string(path) + " is from an earlier version of Quellfire, which cannot tell its "
                               "temporary files from a player's: " + names_of(names) +
                               (one ? " is left as it is" : " are left as they are"));
        std::fclose(f);
        plat_remove(path);
        return;
    }
    case plat_journal_form::empty:
    case plat_journal_form::ours:
        break;
    }
    std::vector<plat_journal_entry> kept = clear_left(read.entries, j.rules, r, put_back);
    if (kept.empty()) {
        std::fclose(f);
        plat_remove(path);
        return;
    }
    j.f = f;
    j.noted = std::move(kept);
    if (!rewrite(j))
        j.failed = true;
}

} // namespace

std::string plat_journal_line(const plat_journal_entry& e)
{
    auto id = [](const plat_file_id& i) {
        return std::to_string(i.volume) + " " + std::to_string(i.index) + " " + std::to_string(i.born) + " ";
    };
    auto name = [](const std::string& n) { return std::to_string(n.size()) + " " + n; };
    switch (e.kind) {
    case plat_journal_kind::making:
        return "making " + std::to_string(e.at) + " " + name(e.name) + "\n";
    case plat_journal_kind::made:
        return "made " + id(e.id) + name(e.name) + "\n";
    case plat_journal_kind::aside:
        return "aside " + id(e.id) + name(e.name) + " " + name(e.from) + " " + name(e.to) + "\n";
    case plat_journal_kind::kept:
        return "kept " + id(e.id) + name(e.name) + " " + name(e.from) + "\n";
    }
    return {};
}

plat_journal_text plat_journal_read(const std::string& text, const plat_journal_rules& rules)
{
    if (text.empty())
        return {};
    if (text.size() > k_plat_journal_most)
        return {plat_journal_form::foreign, {}};
    const std::string header = k_plat_journal_header;
    if (text.compare(0, header.size(), header) == 0)
        return read_lines(text, header.size(), plat_journal_form::ours, rules);
    // An earlier version's journal began with its first line; one that holds
    // no whole line is no journal of anyone's.
    plat_journal_text older = read_lines(text, 0, plat_journal_form::older, rules);
    if (older.entries.empty())
        older.form = plat_journal_form::foreign;
    return older;
}

plat_journal_report plat_journal_begin(const char* path, const plat_journal_rules& rules)
{
    static bool closes_at_exit = false;
    if (!closes_at_exit) {
        closes_at_exit = true;
        std::atexit(plat_journal_close);
    }
    plat_journal_end();
    plat_journal_report r;
    g_journal.path = path;
    g_journal.rules = rules;
    std::vector<std::string> put_back;
    take_over(g_journal, &r, &put_back);
    put_back_unnoted(rules, put_back, &r);
    return r;
}

void plat_journal_end()
{
    if (g_journal.f)
        std::fclose(g_journal.f);
    g_journal = journal{};
}

void plat_journal_close()
{
    journal& j = g_journal;
    if (j.f && !j.failed) {
        bool any = false;
        for (const plat_journal_entry& e : j.noted)
            any = any || still_there(e);
        std::fclose(j.f);
        j.f = nullptr;
        if (!any)
            plat_remove(j.path.c_str());
    }
    plat_journal_end();
}

void plat_journal_note_kept(const char* kept, const char* from) { note_move(plat_journal_kind::kept, kept, from, ""); }

void plat_journal_forget(const char* name)
{
    journal& j = g_journal;
    const auto noted = std::find_if(j.noted.begin(), j.noted.end(),
                                    [&](const plat_journal_entry& e) { return e.name == name; });
    if (noted == j.noted.end() || !j.f || j.failed)
        return;
    j.noted.erase(noted);
    if (!rewrite(j))
        j.failed = true;
}

void plat_journal_note_aside(const char* aside, const char* from, const char* to)
{
    note_move(plat_journal_kind::aside, aside, from, to);
}

FILE* plat_create_temp(const char* path, const char* mode, std::string* tmp_name)
{
    FILE* f = nullptr;
    plat_first_free(tmp_name, path, "", ".", ".tmp", 0, [&](const char* name) {
        if (plat_name_taken(name))
            return plat_try::held;
        // Noted before the file is made: a kill right after the making still
        // finds its name in the journal.
        plat_journal_entry e;
        e.kind = plat_journal_kind::making;
        e.at = plat_wall_clock_ns();
        e.name = name;
        note(e);
        f = plat_create_new(name, mode);
        return plat_try_of(f != nullptr);
    });
    if (f) {
        plat_journal_entry e;
        e.name = *tmp_name;
        const int err = errno;
        if (plat_file_id_of(f, &e.id))
            note(e);
        errno = err;
    }
    return f;
}
