// The journal of a session's temporary files: one line per file made,
// "<volume> <index> <length> <name>\n" with the name's length in bytes, so
// that a name holds any byte and a line cut short by a kill is told apart.
#include "board/platform/plat.h"
#include "board/platform/plat_journal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

bool operator==(const plat_file_id& a, const plat_file_id& b) { return a.volume == b.volume && a.index == b.index; }

namespace {

struct journal {
    std::string path;        // empty: no journal begun
    FILE* f = nullptr;       // open once the first file is noted
    bool failed = false;     // the file cannot be opened: nothing more is tried
    std::vector<plat_journal_entry> noted;
};
journal g_journal;

// Past this many lines, those of files that are gone (moved in or removed)
// are dropped, so that a session that dumps every frame keeps a short file.
constexpr size_t k_compact_at = 64;

bool read_number(const std::string& text, size_t* at, uint64_t* v)
{
    const size_t from = *at;
    *v = 0;
    while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9') {
        const uint64_t digit = uint64_t(text[*at] - '0');
        if (*v > (UINT64_MAX - digit) / 10)
            return false;
        *v = *v * 10 + digit;
        ++*at;
    }
    return *at > from && *at < text.size() && text[(*at)++] == ' ';
}

bool is_made(const plat_journal_entry& e)
{
    plat_file_id now;
    return plat_file_id_at(e.name.c_str(), &now) && now == e.id;
}

bool write_all(FILE* f, const std::string& text)
{
    return std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
}

std::string lines_of(const std::vector<plat_journal_entry>& entries)
{
    std::string text;
    for (const plat_journal_entry& e : entries)
        text += plat_journal_line(e);
    return text;
}

// Makes the journal hold exactly these lines. A kill between the cut and the
// write loses them, and with them only the clearing of those files at the
// next start: nothing of the player's is at stake.
bool rewrite(FILE* f, const std::vector<plat_journal_entry>& entries)
{
    return plat_truncate_file(f, 0) && write_all(f, lines_of(entries));
}

void compact(journal& j)
{
    std::vector<plat_journal_entry> live;
    for (const plat_journal_entry& e : j.noted)
        if (is_made(e))
            live.push_back(e);
    if (live.size() == j.noted.size())
        return;
    j.noted = std::move(live);
    if (!rewrite(j.f, j.noted))
        j.failed = true;
}

} // namespace

std::string plat_journal_line(const plat_journal_entry& e)
{
    std::string line = std::to_string(e.id.volume);
    line.append(" ").append(std::to_string(e.id.index));
    line.append(" ").append(std::to_string(e.name.size()));
    line.append(" ").append(e.name).append("\n");
    return line;
}

std::vector<plat_journal_entry> plat_journal_read(const std::string& text, bool* foreign)
{
    std::vector<plat_journal_entry> entries;
    if (foreign)
        *foreign = false;
    size_t at = 0;
    while (at < text.size()) {
        plat_journal_entry e;
        uint64_t n = 0;
        size_t p = at;
        const bool head = read_number(text, &p, &e.id.volume) && read_number(text, &p, &e.id.index) &&
                          read_number(text, &p, &n);
        // The last line, cut short by a kill in its write (its name may hold
        // a line end of its own).
        if (head && n >= text.size() - p)
            break;
        if (head && n > 0 && text[p + n] == '\n') {
            e.name = text.substr(p, size_t(n));
            // Nothing but a temporary file is ever noted; a line that names
            // anything else was not written by the journal.
            if (e.name.find('\0') == std::string::npos && e.name.size() > 4 &&
                e.name.compare(e.name.size() - 4, 4, ".tmp") == 0)
                entries.push_back(std::move(e));
            else if (foreign)
                *foreign = true;
            at = p + size_t(n) + 1;
            continue;
        }
        // A line cut short or not the journal's: the next one starts after
        // its line end, if it has one.
        const size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            break;
        if (foreign)
            *foreign = true;
        at = nl + 1;
    }
    return entries;
}

int plat_journal_begin(const char* path)
{
    static bool closes_at_exit = false;
    if (!closes_at_exit) {
        closes_at_exit = true;
        std::atexit(plat_journal_close);
    }
    plat_journal_end();
    g_journal.path = path;
    if (!plat_name_taken(path))
        return 0;
    FILE* f = plat_open_appending(path);
    if (!f) {
        // A link, a folder or a file that cannot be opened by the journal's
        // name is left as it is, and this session keeps no journal.
        g_journal.failed = true;
        return 0;
    }
    std::string text;
    char buf[4096];
    std::rewind(f);
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
    bool foreign = false;
    std::vector<plat_journal_entry> entries = plat_journal_read(text, &foreign);
    if (foreign) {
        // A file of the player's by the journal's name (a recording typed
        // so): neither read for files to remove nor written.
        std::fclose(f);
        g_journal.failed = true;
        return 0;
    }
    int removed = 0;
    std::vector<plat_journal_entry> kept;
    for (plat_journal_entry& e : entries) {
        if (!is_made(e))
            continue;
        if (plat_remove(e.name.c_str()) == 0)
            removed++;
        else
            kept.push_back(std::move(e));
    }
    if (kept.empty()) {
        std::fclose(f);
        plat_remove(path);
        return removed;
    }
    g_journal.f = f;
    g_journal.noted = std::move(kept);
    if (!rewrite(f, g_journal.noted))
        g_journal.failed = true;
    return removed;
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
            any = any || is_made(e);
        std::fclose(j.f);
        j.f = nullptr;
        if (!any)
            plat_remove(j.path.c_str());
    }
    plat_journal_end();
}

void plat_journal_note(const char* name, FILE* f)
{
    journal& j = g_journal;
    if (j.path.empty() || j.failed)
        return;
    plat_journal_entry e;
    e.name = name;
    if (!plat_file_id_of(f, &e.id))
        return;
    if (!j.f) {
        j.f = plat_open_appending(j.path.c_str());
        if (!j.f) {
            j.failed = true;
            return;
        }
    }
    if (j.noted.size() >= k_compact_at)
        compact(j);
    // A line that cannot be written (a full disk) leaves this file out of
    // the journal; the save itself goes on.
    if (!j.failed && write_all(j.f, plat_journal_line(e)))
        j.noted.push_back(std::move(e));
}
