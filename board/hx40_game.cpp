// The active game descriptor, apart from any one game's tables so that board
// code reading it links without the game's hooks.
#include "board/hx40_game.h"

const hx40_game* g_hx40_game = nullptr;

std::vector<const char*> hx40_zip_names(const hx40_game* g)
{
    std::vector<const char*> names{g->zip_name};
    for (int i = 0; g->extra_zips && i < 7 && g->extra_zips[i]; i++)
        names.push_back(g->extra_zips[i]);
    return names;
}
