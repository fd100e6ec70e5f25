// The EEPROM file: the EEPROM image byte for byte, no header. Saves go through
// a temporary file that is flushed to disk and then moved over the old file in
// one step, so a crash or a full disk never leaves the player without a file.
#include "board/hx40_eeprom.h"
#include "board/hx40_game.h"
#include "board/hx40_hw.h"
#include "board/hx40_saves.h"
#include "board/hx40_state.h"
#include "board/platform/plat.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

bool (*g_hx40_eeprom_replace)(const char* src, const char* dst) = plat_replace_file;
bool (*g_hx40_eeprom_move_aside)(const char* src, const char* dst) = plat_move_new;

namespace {

constexpr size_t k_image = sizeof g_hx40.eeprom;
static_assert(k_image == 8192);

char nv_path[512];
uint8_t nv_saved[k_image];
uint8_t nv_on = 0;
bool nv_saving = true;
// A file by the EEPROM's name that was not loaded: it is the player's, so the
// first save moves it aside instead of writing over it.
bool nv_keep = false;
bool nv_told_ro = false;
bool nv_told_aside = false;

const char* board_tag() { return cfg && cfg->tag ? cfg->tag : ""; }

// Reads at most k_image + 1 bytes of a regular file; false when it cannot be
// opened. Anything else by that name (a folder, a pipe) is not opened, so a
// pipe cannot hold up the start-up.
bool read_image(const char* path, uint8_t* buf, size_t* got_out)
{
    FILE* f = plat_fopen_file(path);
    if (!f)
        return false;
    size_t got = 0;
    while (got < k_image + 1) {
        size_t n = std::fread(buf + got, 1, k_image + 1 - got, f);
        if (n == 0)
            break;
        got += n;
    }
    std::fclose(f);
    *got_out = got;
    return true;
}

// Moves the unloaded file to the first free name "<file>.not-loaded[-N]",
// over nothing that holds one of them.
bool set_aside()
{
    std::string aside;
    if (plat_move_aside(nv_path, ".not-loaded", &aside, g_hx40_eeprom_move_aside)) {
        std::fprintf(stderr, "[%s] %s was not loaded: kept as %s\n", board_tag(), nv_path, aside.c_str());
        return true;
    }
    const std::string why = plat_aside_reason(nv_path, ".not-loaded", errno);
    if (!nv_told_aside) {
        const std::string line = std::string("[") + board_tag() + "] " + nv_path +
                                 " was not loaded and cannot be moved aside (" + why + ") -- settings are not saved\n";
        hx40_save_say(hx40_save::eeprom, line.c_str());
    }
    nv_told_aside = true;
    return false;
}

} // namespace

void hx40_eeprom_set_saving(bool on) { nv_saving = on; }

void hx40_eeprom_reset()
{
    nv_path[0] = '\0';
    std::memset(nv_saved, 0, sizeof nv_saved);
    nv_on = 0;
    nv_saving = true;
    nv_keep = false;
    nv_told_ro = nv_told_aside = false;
}

void hx40_eeprom_persist(const char* path)
{
    // A cut name would be another file: refuse it instead.
    int len = std::snprintf(nv_path, sizeof nv_path, "%s", path);
    if (len < 0 || size_t(len) >= sizeof nv_path) {
        nv_path[0] = '\0';
        nv_on = 0;
        std::fprintf(stderr, "[%s] EEPROM file name too long -- settings are not kept\n", board_tag());
        return;
    }
    nv_keep = false;
    nv_told_ro = nv_told_aside = false;
    // A link whose file is not known is neither read nor written through.
    int link_err = 0;
    if (plat_save_target(nv_path, &link_err).empty() && link_err != 0) {
        std::fprintf(stderr, "[%s] %s was not loaded (%s): the game's settings and scores are the defaults\n",
                     board_tag(), nv_path, plat_link_reason(link_err).c_str());
    } else if (plat_file_exists(nv_path)) {
        static uint8_t buf[k_image + 1];
        size_t got = 0;
        const int64_t size = plat_file_size(nv_path);
        const bool file = size >= 0;
        const bool read = read_image(nv_path, buf, &got);
        if (read && got == k_image) {
            std::memcpy(g_hx40.eeprom, buf, k_image);
            std::fprintf(stderr, "[%s] EEPROM loaded from %s\n", board_tag(), nv_path);
        } else {
            nv_keep = true;
            // Only one byte past the image is read: a longer file says its own size.
            const int64_t bytes = got <= k_image || size < int64_t(got) ? int64_t(got) : size;
            if (read)
                std::fprintf(stderr, "[%s] %s is not an EEPROM image (%" PRId64 " bytes) -- ignored\n", board_tag(),
                             nv_path, bytes);
            else
                std::fprintf(stderr, "[%s] %s is not an EEPROM image (%s) -- ignored\n", board_tag(), nv_path,
                             file ? "it cannot be read" : "not a file");
        }
    }
    std::memcpy(nv_saved, g_hx40.eeprom, k_image);
    nv_on = 1;
}

void hx40_eeprom_save()
{
    if (nv_on != 1 || !nv_saving || std::memcmp(g_hx40.eeprom, nv_saved, k_image) == 0)
        return;
    // A file the player made read-only, or may not write, is left as it is,
    // and so is the image: judged on the file the save writes, a link's too.
    if (const int refused = nv_keep ? 0 : plat_save_refusal(nv_path)) {
        if (!nv_told_ro) {
            const std::string line = std::string("[") + board_tag() + "] " + nv_path + plat_refusal_words(refused) +
                                     " -- settings are not saved\n";
            hx40_save_say(hx40_save::eeprom, line.c_str());
        }
        nv_told_ro = true;
        return;
    }
    nv_told_ro = false;
    if (nv_keep) {
        if (!set_aside())
            return;
        nv_keep = false;
    }
    // Snapshot first: what reaches the file is what nv_saved will claim.
    uint8_t image[k_image];
    std::memcpy(image, g_hx40.eeprom, k_image);
    auto write = [](FILE* f, const void* bytes) { return std::fwrite(bytes, 1, k_image, f) == k_image; };
    if (plat_save_file(nv_path, "wb", write, image, g_hx40_eeprom_replace)) {
        std::memcpy(nv_saved, image, k_image);
        return;
    }
    // The old file is untouched; the next save point writes afresh.
    const int err = errno;
    const std::string line = std::string("[") + board_tag() + "] " + nv_path + " cannot be saved: " +
                             plat_save_reason(nv_path, err) + " -- the game's settings and scores are not kept\n";
    hx40_save_failed(hx40_save::eeprom, line.c_str());
}
