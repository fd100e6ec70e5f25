// The journal of a session's temporary files and of the files it moves
// aside: one line a note, after a header line of its own.
#include "board/platform/plat.h"
#include "board/platform/plat_journal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

const char* const k_plat_journal_header = "QUELLFIRE UNFINISHED 2\n";

bool operator==(const plat_file_id& a, const plat_file_id& b)
{
    return a.volume == b.volume && a.index == b.index && a.born == b.born;
}

namespace {

struct journal {
    std::string path;        // empty: no journal begun
    FILE* f = nullptr;       // open once the first file is noted
    bool failed = false;     // the file cannot be used: nothing more is tried
    std::vector<plat_journal_entry> noted;  // made and aside, while they may still be there
    size_t lines = 0;                       // lines in the file
    size_t kept = 0;                        // lines the last rewrite wrote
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

bool ends_tmp(const std::string& name)
{
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// Reads one journal line at a time. Each step fails as cut when the text
// ends inside it, and as bad when the text there is not in form.
struct reader {
    enum class got { whole, cut, bad };
    const std::string& text;
    size_t at = 0;
    got state = got::whole;

    bool fail()
    {
        state = at >= text.size() ? got::cut : got::bad;
        return false;
    }
    // The character c, which ends a field.
    bool sep(char c)
    {
        if (at >= text.size() || text[at] != c)
            return fail();
        at++;
        return true;
    }
    bool number(uint64_t* v)
    {
        const size_t from = at;
        *v = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; at++) {
            const uint64_t digit = uint64_t(text[at] - '0');
            if (*v > (UINT64_MAX - digit) / 10) {
                state = got::bad;
                return false;
            }
            *v = *v * 10 + digit;
        }
        if (at == from && at < text.size())
            return fail();
        return sep(' ');
    }
    bool signed_number(int64_t* v)
    {
        uint64_t u = 0;
        if (!number(&u))
            return false;
        if (u > uint64_t(INT64_MAX)) {
            state = got::bad;
            return false;
        }
        *v = int64_t(u);
        return true;
    }
    // A word of letters, then a blank.
    bool word(std::string* w)
    {
        const size_t from = at;
        while (at < text.size() && text[at] >= 'a' && text[at] <= 'z')
            at++;
        if (at == from && at < text.size())
            return fail();
        *w = text.substr(from, at - from);
        return sep(' ');
    }
    // A name of the length given before it, then the character after.
    bool name(std::string* out, char after)
    {
        uint64_t n = 0;
        if (!number(&n))
            return false;
        if (n >= text.size() - at) {
            at = text.size();
            return fail();
        }
        *out = text.substr(at, size_t(n));
        at += size_t(n);
        if (out->empty() || out->find('\0') != std::string::npos) {
            state = got::bad;
            return false;
        }
        return sep(after);
    }
    bool id(plat_file_id* id) { return number(&id->volume) && number(&id->index) && signed_number(&id->born); }

    // One line of this version's journal.
    got line(plat_journal_entry* e)
    {
        state = got::whole;
        std::string kind;
        if (!word(&kind))
            return state;
        bool ok = false;
        if (kind == "making") {
            e->kind = plat_journal_kind::making;
            ok = signed_number(&e->at) && name(&e->name, '\n');
        } else if (kind == "made") {
            e->kind = plat_journal_kind::made;
            ok = id(&e->id) && name(&e->name, '\n');
        } else if (kind == "aside") {
            e->kind = plat_journal_kind::aside;
            ok = id(&e->id) && name(&e->name, ' ') && name(&e->from, ' ') && name(&e->to, '\n');
        } else {
            return got::bad;
        }
        if (!ok)
            return state;
        // Nothing but a temporary file is ever made by a note.
        return e->kind == plat_journal_kind::aside || ends_tmp(e->name) ? got::whole : got::bad;
    }
    // One line of the journal of an earlier version: "<volume> <index>
    // <length> <name>", a temporary file known by its number alone.
    got older_line(plat_journal_entry* e)
    {
        state = got::whole;
        if (!number(&e->id.volume) || !number(&e->id.index) || !name(&e->name, '\n'))
            return state;
        return ends_tmp(e->name) ? got::whole : got::bad;
    }
};

plat_journal_text read_lines(const std::string& text, size_t from, plat_journal_form form)
{
    plat_journal_text out;
    out.form = form;
    reader r{text, from};
    while (r.at < text.size()) {
        plat_journal_entry e;
        const reader::got got = form == plat_journal_form::older ? r.older_line(&e) : r.line(&e);
        if (got == reader::got::whole) {
            out.entries.push_back(std::move(e));
            continue;
        }
        // A kill in the middle of an append cuts only the last line.
        if (got == reader::got::cut)
            break;
        return {plat_journal_form::foreign, {}};
    }
    return out;
}

// Whether the file e noted is still at its name, as it was noted.
bool still_there(const plat_journal_entry& e)
{
    plat_file_id now;
    return plat_file_id_at(e.name.c_str(), &now) && now == e.id;
}

// Whether the file at e's name is surely the one e noted: a number that a
// file made later may be given is not enough.
bool surely_there(const plat_journal_entry& e) { return e.id.born != 0 && still_there(e); }

// Whether the file at the name of a note of a file about to be made is the
// one made then, killed before its identity was noted (k_made_before_ns).
bool made_then(const plat_journal_entry& e, plat_file_id* id)
{
    int64_t size = -1, modified = 0;
    return plat_file_id_at(e.name.c_str(), id, &size, &modified) && size == 0 &&
           modified >= e.at - k_made_before_ns && modified <= e.at + k_made_after_ns;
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

// Makes the journal hold exactly these lines. A kill between the cut and the
// write loses them, and with them only the clearing of those files at the
// next start: nothing of the player's is at stake.
bool rewrite(journal& j)
{
    j.lines = j.kept = j.noted.size();
    return plat_truncate_file(j.f, 0) && write_all(j.f, text_of(j.noted));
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

// The journal opened for the session's notes, with its header once it is
// new. A line that cannot be written (a full disk) leaves its file out of
// the journal; the save itself goes on.
bool open_for_notes(journal& j)
{
    if (j.path.empty() || j.failed)
        return false;
    if (j.f)
        return true;
    j.f = plat_open_appending(j.path.c_str());
    if (j.f && std::fseek(j.f, 0, SEEK_END) == 0 && std::ftell(j.f) == 0 && !write_all(j.f, k_plat_journal_header)) {
        std::fclose(j.f);
        j.f = nullptr;
    }
    j.failed = j.f == nullptr;
    return !j.failed;
}

void note(const plat_journal_entry& e)
{
    journal& j = g_journal;
    if (!open_for_notes(j))
        return;
    if (j.lines >= j.kept + k_compact_at)
        compact(j);
    if (j.failed || !write_all(j.f, plat_journal_line(e)))
        return;
    j.lines++;
    if (e.kind != plat_journal_kind::making)
        j.noted.push_back(e);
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

// Clears what the session before left, by its notes; the entries that must
// stay for a later start are kept.
std::vector<plat_journal_entry> clear_left(const std::vector<plat_journal_entry>& entries, plat_journal_report* r)
{
    std::vector<plat_journal_entry> kept;
    std::vector<std::string> removed, stuck;
    for (size_t i = 0; i < entries.size(); i++) {
        plat_journal_entry e = entries[i];
        bool ours = false;
        if (e.kind == plat_journal_kind::making) {
            // Only the last note can be of a file that was being made when
            // the session ended: any other is followed by its file's
            // identity or by the next name tried.
            ours = i + 1 == entries.size() && made_then(e, &e.id);
            e.kind = plat_journal_kind::made;
        } else if (e.kind == plat_journal_kind::made) {
            ours = surely_there(e);
        }
        if (ours) {
            if (plat_remove(e.name.c_str()) == 0) {
                removed.push_back(e.name);
            } else {
                stuck.push_back(e.name + " (" + plat_reason(errno) + ")");
                kept.push_back(std::move(e));
            }
            continue;
        }
        if (e.kind != plat_journal_kind::aside || !surely_there(e))
            continue;
        // A file moved aside by a session that was stopped before it could
        // move it on: back under its name, or on to where it was going once
        // another file has taken that name.
        const std::string set = e.name + ", set aside by a session that was stopped, ";
        const bool back = !plat_name_taken(e.from.c_str());
        errno = 0;
        bool moved = false;
        if (back)
            moved = plat_move_new(e.name.c_str(), e.from.c_str());
        else if (plat_file_read_only(e.to.c_str()))
            r->lines.push_back(set + "stays there: " + e.to + " is read-only");
        else
            moved = plat_clear_read_only(e.to.c_str()) && plat_replace_file(e.name.c_str(), e.to.c_str());
        if (moved) {
            r->put_back++;
            r->lines.push_back(set + (back ? "is back as " + e.from : "has gone on to " + e.to));
            continue;
        }
        if (back || !plat_file_read_only(e.to.c_str()))
            r->lines.push_back(set + "cannot be put back (" + plat_reason(errno) + ")");
        kept.push_back(std::move(e));
    }
    r->removed = int(removed.size());
    if (!removed.empty())
        r->lines.push_back("removed " + names_of(removed) + ", left by a session that was stopped in a save");
    if (!stuck.empty())
        r->lines.push_back("cannot remove " + names_of(stuck) +
                           ", left by a session that was stopped in a save: the next start tries again");
    return kept;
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
    }
    return {};
}

plat_journal_text plat_journal_read(const std::string& text)
{
    if (text.empty())
        return {};
    const std::string header = k_plat_journal_header;
    if (text.compare(0, header.size(), header) == 0)
        return read_lines(text, header.size(), plat_journal_form::ours);
    // An earlier version's journal began with its first line; one that holds
    // no whole line is no journal of anyone's.
    plat_journal_text older = read_lines(text, 0, plat_journal_form::older);
    if (older.entries.empty())
        older.form = plat_journal_form::foreign;
    return older;
}

plat_journal_report plat_journal_begin(const char* path)
{
    static bool closes_at_exit = false;
    if (!closes_at_exit) {
        closes_at_exit = true;
        std::atexit(plat_journal_close);
    }
    plat_journal_end();
    plat_journal_report r;
    g_journal.path = path;
    if (!plat_name_taken(path))
        return r;
    errno = 0;
    FILE* f = plat_open_appending(path);
    if (!f) {
        g_journal.failed = true;
        r.lines.push_back(not_opened(path, errno));
        return r;
    }
    std::string text;
    char buf[4096];
    std::rewind(f);
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
    if (std::ferror(f)) {
        std::fclose(f);
        g_journal.failed = true;
        r.lines.push_back(not_opened(path, errno));
        return r;
    }
    const plat_journal_text read = plat_journal_read(text);
    switch (read.form) {
    case plat_journal_form::foreign:
        // A file of the player's by the journal's name: neither read for
        // files to remove nor written.
        std::fclose(f);
        g_journal.failed = true;
        r.lines.push_back(unread_because(path, "is not a list of unfinished files that Quellfire wrote"));
        return r;
    case plat_journal_form::older: {
        std::vector<std::string> names;
        for (const plat_journal_entry& e : read.entries)
            if (plat_name_taken(e.name.c_str()))
                names.push_back(e.name);
        const bool one = names.size() == 1;
        if (!names.empty())
            r.lines.push_back(std::string(path) + " is from an earlier version of Quellfire, which cannot tell its "
                              "temporary files from a player's: " + names_of(names) +
                              (one ? " is left as it is" : " are left as they are"));
        std::fclose(f);
        plat_remove(path);
        return r;
    }
    case plat_journal_form::empty:
    case plat_journal_form::ours:
        break;
    }
    std::vector<plat_journal_entry> kept = clear_left(read.entries, &r);
    if (kept.empty()) {
        std::fclose(f);
        plat_remove(path);
        return r;
    }
    g_journal.f = f;
    g_journal.noted = std::move(kept);
    if (!rewrite(g_journal))
        g_journal.failed = true;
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

void plat_journal_note_aside(const char* aside, const char* from, const char* to)
{
    plat_journal_entry e;
    e.kind = plat_journal_kind::aside;
    if (g_journal.path.empty() || !plat_file_id_at(from, &e.id))
        return;
    e.name = aside;
    e.from = from;
    e.to = to;
    note(e);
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
