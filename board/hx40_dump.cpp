// State dumps: the board memories of one frame, one raw file per region, with
// every word and long written in a stated byte order whatever the host's.
#include "board/hx40_dump.h"

#include "board/eng_fail.h"
#include "board/hx40_game.h"
#include "board/hx40_sched.h"
#include "board/hx40_state.h"
#include "board/platform/plat.h"
#include "board/rr_runtime.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool dir_made = false;
// Only the first failure of a run is said: the rest follow from it.
bool told = false;

const char* tag() { return g_hx40_game ? g_hx40_game->tag : ""; }

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void tell(const char* fmt, ...)
{
    if (told)
        return;
    told = true;
    va_list ap;
    va_start(ap, fmt);
    const std::string what = eng_vformat(fmt, ap);
    va_end(ap);
    // The folder is a name the player typed: said where it was typed too.
    const std::string line = std::string("[") + tag() + "] " + what + " -- state dumps go missing\n";
    std::fputs(line.c_str(), stderr);
    plat_console_write(line.c_str());
}

// The folder is made at the first dump; a name that cannot be one is said.
void make_folder(const char* dir)
{
    errno = 0;
    if (plat_mkdir(dir) < 0)
        tell("cannot make the dump folder %s: %s", dir, plat_reason(errno));
    else if (!plat_is_folder(dir))
        tell("the dump folder %s is %s", dir, plat_file_size(dir) >= 0 ? "a file" : "not a folder");
}

// Bytes of one file, built in memory and written at once.
struct dump_buf {
    std::vector<uint8_t> b;
    void bytes(const uint8_t* p, size_t n) { b.insert(b.end(), p, p + n); }
    void be16(uint16_t v)
    {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    }
    void le16(uint16_t v)
    {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    void be32(uint32_t v)
    {
        be16(uint16_t(v >> 16));
        be16(uint16_t(v));
    }
    void le32(uint32_t v)
    {
        le16(uint16_t(v));
        le16(uint16_t(v >> 16));
    }
};

// Each file is written whole to a new temporary file and moved over its
// name, so that whatever had the name (a link too) is replaced, never
// written through. Not put on disk first: a dump is a debugging aid, and a
// run that dumps every frame would wait on the disk.
void write_file(const char* region, const dump_buf& d)
{
    const std::string whole =
        std::string(g_hx40_opt.dump_dir) + "/" + region + "_f" + std::to_string(rr_frame) + ".bin";
    const char* name = whole.c_str();
    std::string tmp;
    errno = 0;
    FILE* f = plat_create_temp(name, "wb", &tmp);
    if (!f) {
        tell("cannot write %s: %s", name, plat_temp_reason(name, errno).c_str());
        return;
    }
    errno = 0;
    bool ok = d.b.empty() || (std::fwrite(d.b.data(), 1, d.b.size(), f) == d.b.size() && std::fflush(f) == 0);
    int err = ok ? 0 : plat_write_errno(f, errno);
    errno = 0;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = plat_write_errno(nullptr, errno);
    }
    errno = 0;
    if (ok && !plat_replace_file(tmp.c_str(), name)) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        plat_remove(tmp.c_str());
        tell("cannot write %s: %s", name, plat_reason(err));
    }
}

void raw(const char* region, const uint8_t* p, size_t n)
{
    dump_buf d;
    d.bytes(p, n);
    write_file(region, d);
}

template <size_t N> void words_be(const char* region, const uint16_t (&w)[N], size_t first = 0, size_t count = N)
{
    dump_buf d;
    for (size_t i = first; i < first + count; i++)
        d.be16(w[i]);
    write_file(region, d);
}

} // namespace

void hx40_dump_reset() { dir_made = told = false; }

bool hx40_dump_file(const std::string& file)
{
    static constexpr const char* regions[] = {"wram",   "vregs",  "shared", "poly",   "polyraw", "pal",
                                              "mix",    "cgram",  "text",   "spr",    "vics",    "czattr",
                                              "tmattr", "czram0", "czram1", "czram2", "czram3",  "spot",
                                              "vicsctl"};
    const size_t f = file.rfind("_f");
    if (f == std::string::npos || file.size() < f + 7 || file.compare(file.size() - 4, 4, ".bin") != 0)
        return false;
    const std::string frame = file.substr(f + 2, file.size() - 4 - (f + 2));
    if (frame.empty() || frame.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const std::string region = file.substr(0, f);
    for (const char* r : regions)
        if (region == r)
            return true;
    return false;
}

void dump_state()
{
    const hx40_options& o = g_hx40_opt;
    if (!o.dump_dir)
        return;
    if (!dir_made)
        make_folder(o.dump_dir);
    dir_made = true;
    const hx40_state& h = g_hx40;
    raw("wram", h.wram, sizeof h.wram);

    dump_buf v;
    v.bytes(h.mix, sizeof h.mix);
    for (uint32_t l : h.vicsctl)
        v.le32(l);
    for (uint16_t w : h.tmattr)
        v.le16(w);
    for (uint16_t w : h.czattr)
        v.le16(w);
    v.bytes(h.syscon, sizeof h.syscon);
    v.bytes(h.text, sizeof h.text);
    write_file("vregs", v);
    if (o.dump_wram_only)
        return;

    raw("shared", h.shared, sizeof h.shared);
    dump_buf poly, polyraw;
    for (uint32_t c : h.poly) {
        poly.be32(0xFF000000u | (c & 0xFFFFFFu));
        polyraw.be32(c);
    }
    write_file("poly", poly);
    write_file("polyraw", polyraw);
    raw("pal", h.pal, sizeof h.pal);
    raw("mix", h.mix, sizeof h.mix);
    raw("cgram", h.cgram, sizeof h.cgram);
    raw("text", h.text, sizeof h.text);
    raw("spr", h.spr, sizeof h.spr);
    raw("vics", h.vics, sizeof h.vics);
    words_be("czattr", h.czattr);
    words_be("tmattr", h.tmattr);
    static constexpr const char* banks[4] = {"czram0", "czram1", "czram2", "czram3"};
    for (size_t b = 0; b < 4; b++)
        words_be(banks[b], h.czram, b * 256, 256);
    words_be("spot", h.spot);
    dump_buf ctl;
    for (uint32_t l : h.vicsctl)
        ctl.be32(l);
    write_file("vicsctl", ctl);
}
