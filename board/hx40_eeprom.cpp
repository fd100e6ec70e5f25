// The EEPROM file: the EEPROM image byte for byte, no header. Saves go through
// a temporary file that is flushed to disk and then moved over the old file in
// one step, so a crash or a full disk never leaves the player without a file.
#include "board/hx40_eeprom.h"
#include "board/hx40_game.h"
#include "board/hx40_hw.h"
#include "board/hx40_state.h"
#include "board/platform/plat.h"

#include <cstdio>
#include <cstring>

bool (*g_hx40_eeprom_replace)(const char* src, const char* dst) = plat_replace_file;

namespace {

constexpr size_t k_image = sizeof g_hx40.eeprom;
static_assert(k_image == 8192);

char nv_path[512];
uint8_t nv_saved[k_image];
uint8_t nv_on = 0;
bool nv_saving = true;

const char* board_tag() { return cfg && cfg->tag ? cfg->tag : ""; }

} // namespace

void hx40_eeprom_set_saving(bool on) { nv_saving = on; }

void hx40_eeprom_reset()
{
    nv_path[0] = '\0';
    std::memset(nv_saved, 0, sizeof nv_saved);
    nv_on = 0;
    nv_saving = true;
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
    if (FILE* f = plat_fopen(nv_path, "rb")) {
        static uint8_t buf[k_image + 1];
        size_t got = 0;
        while (got < sizeof buf) {
            size_t n = std::fread(buf + got, 1, sizeof buf - got, f);
            if (n == 0)
                break;
            got += n;
        }
        std::fclose(f);
        if (got == k_image) {
            std::memcpy(g_hx40.eeprom, buf, k_image);
            std::fprintf(stderr, "[%s] EEPROM loaded from %s\n", board_tag(), nv_path);
        } else {
            std::fprintf(stderr, "[%s] %s is not an EEPROM image (%zu bytes) -- ignored\n", board_tag(), nv_path,
                         got);
        }
    }
    std::memcpy(nv_saved, g_hx40.eeprom, k_image);
    nv_on = 1;
}

void hx40_eeprom_save()
{
    if (nv_on != 1 || !nv_saving || std::memcmp(g_hx40.eeprom, nv_saved, k_image) == 0)
        return;
    char tmp[520];
    int len = std::snprintf(tmp, sizeof tmp, "%s.tmp", nv_path);
    if (len < 0 || size_t(len) >= sizeof tmp)
        return;
    FILE* f = plat_fopen(tmp, "wb");
    if (!f)
        return;
    // Snapshot first: what reaches the file is what nv_saved will claim.
    uint8_t image[k_image];
    std::memcpy(image, g_hx40.eeprom, k_image);
    bool ok = std::fwrite(image, 1, k_image, f) == k_image;
    ok = plat_flush_to_disk(f) && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok && g_hx40_eeprom_replace(tmp, nv_path)) {
        std::memcpy(nv_saved, image, k_image);
        return;
    }
    // The old file is untouched; the next save point writes afresh.
    std::remove(tmp);
}
