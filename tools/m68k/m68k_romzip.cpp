// m68k_romzip ZIP OUTDIR: unpacks the four 68020 program lanes of the game's
// zip into OUTDIR with the project's own extractor, for the build's
// translation of a zipped ROM set.
#include <cstdio>
#include <cstring>
#include "board/eng_romzip.h"
#include "board/hx40_game.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: m68k_romzip ZIP OUTDIR\n");
        return 2;
    }
    hx40_rom lanes[4];
    int n = 0;
    const int rows = 31;  // the game's ROM table
    for (int i = 0; i < rows && n < 4; ++i)
        if (std::strncmp(k_roms[i].disk_name, "qv2verb.", 8) == 0) lanes[n++] = k_roms[i];
    if (n != 4) {
        std::fprintf(stderr, "m68k_romzip: the ROM table names %d program lanes, not 4\n", n);
        return 1;
    }
    char msg[512] = {0};
    if (eng_romzip_extract(argv[1], argv[2], lanes, 4, msg, sizeof msg) < 0) {
        std::fprintf(stderr, "m68k_romzip: %s\n", msg);
        return 1;
    }
    if (const char* missing = eng_romzip_missing(argv[2], lanes, 4)) {
        std::fprintf(stderr, "m68k_romzip: %s is missing from %s or has the wrong size\n", missing, argv[1]);
        return 1;
    }
    return 0;
}
