#include "board/platform/plat_utf.h"

#include <cstdint>
#include <vector>

namespace {

void put_utf8(char32_t c, std::string* out)
{
    if (c < 0x80) {
        out->push_back(char(c));
    } else if (c < 0x800) {
        out->push_back(char(0xC0 | (c >> 6)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(char(0xE0 | (c >> 12)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else {
        out->push_back(char(0xF0 | (c >> 18)));
        out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    }
}

bool high_half(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low_half(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

} // namespace

bool plat_utf8_of_utf16(std::u16string_view w, std::string* out)
{
    out->clear();
    bool whole = true;
    for (size_t i = 0; i < w.size(); i++) {
        const char16_t u = w[i];
        if (high_half(u) && i + 1 < w.size() && low_half(w[i + 1])) {
            put_utf8(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(w[i + 1]) - 0xDC00), out);
            i++;
        } else if (high_half(u) || low_half(u)) {
            put_utf8(0xFFFD, out);
            whole = false;
        } else {
            put_utf8(u, out);
        }
    }
    return whole;
}

size_t plat_utf8_piece(std::string_view s, size_t max)
{
    if (s.size() <= max)
        return s.size();
    auto inside = [&](size_t at) { return (uint8_t(s[at]) & 0xC0) == 0x80; };
    if (!inside(max))
        return max;
    // The first byte of the character the cut falls in lies at most three
    // bytes before it; the piece ends before that character when it is one
    // that runs past the cut.
    size_t lead = max;
    while (lead > 0 && max - lead < 3 && inside(lead))
        lead--;
    const uint8_t b = uint8_t(s[lead]);
    const size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return lead > 0 && !inside(lead) && lead + length > max ? lead : max;
}

namespace {

bool separator(char16_t c) { return c == u'/' || c == u'\\'; }
bool letter(char16_t c) { return (c | 0x20) >= u'a' && (c | 0x20) <= u'z'; }
bool starts(std::u16string_view s, std::u16string_view with) { return s.substr(0, with.size()) == with; }
char16_t upper(char16_t c) { return letter(c) ? char16_t(c & ~0x20) : c; }

// True when s holds a ':' anywhere but right after a drive letter that
// begins it: Windows reads one elsewhere as no name of a file (or as a
// stream of one, which no player means).
bool stray_colon(std::u16string_view s)
{
    for (size_t i = 0; i < s.size(); i++)
        if (s[i] == u':' && !(i == 1 && letter(s[0])))
            return true;
    return false;
}

constexpr size_t k_longest_part = 255;
constexpr size_t k_longest_name = 32767;

// A name taken apart: where it starts and the parts below that.
struct win_path {
    std::u16string root; // "C:", "\\host\share", or "C:" / "" of a name whose folder is not known
    bool known = false;  // root is a whole full folder; else the name stays relative to it
    bool rooted = false; // "\x" whose drive is not known
    std::vector<std::u16string> parts;
};

// Appends the parts of s to p: "." goes, ".." takes the part before it (and
// goes at the top of a known folder), and each part loses the dots and
// spaces that end it, as Windows reads the last part of a name; a part that
// is nothing else reads as no part.
void add_parts(std::u16string_view s, bool trim, win_path* p)
{
    for (size_t i = 0; i < s.size();) {
        while (i < s.size() && separator(s[i]))
            i++;
        size_t j = i;
        while (j < s.size() && !separator(s[j]))
            j++;
        std::u16string_view part = s.substr(i, j - i);
        i = j;
        if (part.empty() || part == u".")
            continue;
        if (part == u"..") {
            if (!p->parts.empty() && p->parts.back() != u"..")
                p->parts.pop_back();
            else if (!p->known && !p->rooted)
                p->parts.emplace_back(part);
            continue;
        }
        size_t end = part.size();
        while (trim && end > 0 && (part[end - 1] == u'.' || part[end - 1] == u' '))
            end--;
        if (end > 0)
            p->parts.emplace_back(part.substr(0, end));
    }
}

// The root of a UNC name s ("\\host\share"), and where its parts begin.
size_t unc_root(std::u16string_view s, std::u16string* root)
{
    size_t i = 2;
    auto word = [&] {
        const size_t from = i;
        while (i < s.size() && !separator(s[i]))
            i++;
        return s.substr(from, i - from);
    };
    *root = u"\\\\";
    root->append(word());
    while (i < s.size() && separator(s[i]))
        i++;
    const std::u16string_view share = word();
    if (!share.empty())
        root->append(u"\\").append(share);
    return i;
}

// The working folder as a known full name; false when it is none.
bool folder_of(std::u16string_view cwd, win_path* p)
{
    std::u16string plain;
    if (starts(cwd, u"\\\\?\\UNC\\"))
        plain = u"\\\\" + std::u16string(cwd.substr(8));
    else if (starts(cwd, u"\\\\?\\"))
        plain = cwd.substr(4);
    else
        plain = cwd;
    std::u16string_view s = plain;
    size_t at = 0;
    if (s.size() >= 2 && letter(s[0]) && s[1] == u':') {
        p->root = s.substr(0, 2);
        at = 2;
    } else if (s.size() >= 3 && separator(s[0]) && separator(s[1]) && !separator(s[2])) {
        at = unc_root(s, &p->root);
    } else {
        return false;
    }
    p->known = true;
    // The system's own name for it is taken as it is.
    add_parts(s.substr(at), false, p);
    return true;
}

bool fits(const std::u16string& name, const win_path& p)
{
    for (const std::u16string& part : p.parts)
        if (part.size() > k_longest_part)
            return false;
    return name.size() <= k_longest_name;
}

} // namespace

plat_win_name plat_windows_name(std::u16string_view n, std::u16string_view cwd)
{
    plat_win_name out;
    if (n.empty())
        return out;
    if (starts(n, u"\\\\?\\")) {
        // Word for word, where a "/" or a run of separators can name
        // nothing.
        win_path p;
        add_parts(n.substr(4), false, &p);
        out.name = u"\\\\?\\";
        const std::u16string_view rest = n.substr(4);
        out.bad_name = stray_colon(rest);
        if (rest.size() >= 2 && letter(rest[0]) && rest[1] == u':')
            out.drive = upper(rest[0]);
        for (size_t i = 4; i < n.size(); i++) {
            const bool sep = separator(n[i]);
            if (!sep || out.name.back() != u'\\')
                out.name.push_back(sep ? u'\\' : n[i]);
        }
        out.too_long = !fits(out.name, p);
        return out;
    }
    const bool device = n.size() >= 3 && separator(n[0]) && separator(n[1]) && (n[2] == u'.' || n[2] == u'?') &&
                        (n.size() == 3 || separator(n[3]));
    if (device || starts(n, u"\\??\\")) {
        out.name = n;
        out.too_long = n.size() > k_longest_name;
        return out;
    }
    out.bad_name = stray_colon(n) && !plat_windows_device_name(n);
    win_path p;
    size_t at = 0;
    if (separator(n[0]) && n.size() >= 2 && separator(n[1])) {
        at = unc_root(n, &p.root);
        p.known = true;
    } else if (n.size() >= 2 && letter(n[0]) && n[1] == u':') {
        at = 2;
        if (n.size() >= 3 && separator(n[2])) {
            p.root = n.substr(0, 2);
            p.known = true;
        } else if (!(folder_of(cwd, &p) && (p.root[0] | 0x20) == (n[0] | 0x20) && p.root[1] == u':')) {
            // Relative to the folder of another drive, which only the
            // system knows.
            p = win_path();
            p.root = n.substr(0, 2);
        }
    } else if (separator(n[0])) {
        win_path folder;
        if (folder_of(cwd, &folder)) {
            p.root = folder.root;
            p.known = true;
        } else {
            p.rooted = true;
        }
    } else if (!folder_of(cwd, &p)) {
        p = win_path();
    }
    add_parts(n.substr(at), true, &p);

    std::u16string& name = out.name;
    name = p.root;
    if (p.rooted)
        name = u"\\";
    for (size_t i = 0; i < p.parts.size(); i++) {
        if (i > 0 || p.known)
            name.push_back(u'\\');
        name.append(p.parts[i]);
    }
    const bool drive = p.known && p.root.size() == 2;
    if (p.root.size() == 2 && p.root[1] == u':')
        out.drive = upper(p.root[0]);
    if (p.parts.empty()) {
        if (drive)
            name.push_back(u'\\');
        else if (name.empty())
            name = u".";
    } else if (separator(n.back())) {
        name.push_back(u'\\');
    }
    if (p.known && name.size() >= k_plat_win_short)
        name = drive ? u"\\\\?\\" + name : u"\\\\?\\UNC\\" + name.substr(2);
    out.too_long = !fits(name, p);
    return out;
}

bool plat_windows_device_name(std::u16string_view n)
{
    // The long form names files word for word, devices' names too.
    if (starts(n, u"\\\\?\\"))
        return false;
    while (!n.empty() && n.back() == u':')
        n.remove_suffix(1);
    size_t from = n.size();
    while (from > 0 && !separator(n[from - 1]))
        from--;
    if (from == 0 && n.size() >= 2 && letter(n[0]) && n[1] == u':')
        from = 2;
    std::u16string_view part = n.substr(from);
    part = part.substr(0, part.find(u'.'));
    while (!part.empty() && part.back() == u' ')
        part.remove_suffix(1);
    std::u16string up;
    for (char16_t c : part)
        up.push_back(upper(c));
    if (up == u"CONIN$" || up == u"CONOUT$")
        return true;
    if (part.size() == 4)
        return (starts(up, u"COM") || starts(up, u"LPT")) && up[3] >= u'1' && up[3] <= u'9';
    return up == u"CON" || up == u"PRN" || up == u"AUX" || up == u"NUL";
}

std::string plat_windows_path_from(const std::string& dir, const char* path, std::string (*drive_folder)(char drive))
{
    auto sep = [](char c) { return c == '\\' || c == '/'; };
    auto join = [&](const std::string& folder, const char* rest) {
        if (!rest[0])
            return folder;
        return sep(folder.back()) ? folder + rest : folder + "\\" + rest;
    };
    const bool drive = letter(char16_t(path[0])) && path[1] == ':';
    if (drive && !sep(path[2])) {
        // Each drive keeps a folder of its own, which the system reads "D:x"
        // from: the one it has now, not after the working folder changes.
        const bool own = dir.size() >= 2 && dir[1] == ':' && (dir[0] | 0x20) == (path[0] | 0x20);
        const std::string folder = own ? dir : drive_folder(path[0]);
        if (folder.empty())
            return path[2] ? std::string(path) : std::string(path) + ".";
        return join(folder, path + 2);
    }
    // A full name and one on a share are read as they stand.
    if (!path[0] || drive || (sep(path[0]) && sep(path[1])) || dir.empty())
        return path;
    // \x is on the drive of the folder it was typed in.
    if (sep(path[0]))
        return dir.size() >= 2 && dir[1] == ':' ? dir.substr(0, 2) + path : std::string(path);
    return join(dir, path);
}

bool plat_windows_on_drive_folder(const char* path)
{
    return letter(char16_t(path[0])) && path[1] == ':' && !separator(char16_t(path[2]));
}
