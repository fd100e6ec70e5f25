// Writes starting corpora that only our own code can make:
//   qf_fuzz_seeds options DIR      two options files saved by the program
//   qf_fuzz_seeds eeprom DIR       an EEPROM file saved by the program
//   qf_fuzz_seeds m377 IMAGE DIR   a seed file for our sound program, with it
//   qf_fuzz_seeds journal DIR      notes of unfinished files of each kind
#include "board/hx40_eeprom.h"
#include "board/hx40_game.h"
#include "board/hx40_hw.h"
#include "board/hx40_state.h"
#include "board/platform/plat_journal.h"
#include "sound/m377_scan.h"
#include "vr/qoptions.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

hx40_state g_hx40;
const hx40_board* cfg = nullptr;
const hx40_game* g_hx40_game = nullptr;

namespace {

bool options(const std::string& dir)
{
    qoptions_record changed{0, 1, 1, -60, 400, 0, 0, qresolution_count - 1};
    return qoptions_save((dir + "/defaults.cfg").c_str(), &qoptions_defaults) &&
           qoptions_save((dir + "/changed.cfg").c_str(), &changed);
}

bool eeprom(const std::string& dir)
{
    const std::string path = dir + "/qf_eeprom.nv";
    std::remove(path.c_str());
    std::memset(g_hx40.eeprom, 0xFF, sizeof g_hx40.eeprom);
    hx40_eeprom_persist(path.c_str());
    for (size_t i = 0; i < 256; i++)
        g_hx40.eeprom[i * 13 % sizeof g_hx40.eeprom] = uint8_t(i);
    hx40_eeprom_save();
    std::ifstream f(path, std::ios::binary);
    return f && std::vector<char>(std::istreambuf_iterator<char>(f), {}).size() == sizeof g_hx40.eeprom;
}

// Seeds at the first instructions the walk finds in each width state, after
// a comment, then the program's code area itself.
bool m377(const std::string& image, const std::string& dir)
{
    std::ifstream in(image, std::ios::binary);
    std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (rom.size() < 0x10000)
        return false;
    const m377_scan_result r = m377_scan(rom, {});
    std::string text = "# entry points of the stand-in program\n";
    int per_width[4] = {};
    for (const m377_insn& i : r.insns) {
        if (per_width[i.w]++ >= 4)
            continue;
        char line[32];
        std::snprintf(line, sizeof line, "%04X %u\n", unsigned(i.addr), unsigned(i.w));
        text += line;
    }
    std::vector<m377_seed> check;
    std::string err;
    if (!m377_parse_seeds(text, &check, &err) || check.empty())
        return false;
    for (int with_program = 0; with_program < 2; with_program++) {
        std::ofstream out(dir + (with_program ? "/with-program" : "/seeds-only"), std::ios::binary);
        out << text;
        if (with_program) {
            out.put('\0');
            out.write(reinterpret_cast<const char*>(rom.data() + snd_xlat_first), 0x10000 - snd_xlat_first);
        }
        if (!out)
            return false;
    }
    return true;
}

// Notes as a session writes them: a file about to be made, one made, and a
// recording set aside.
bool journal(const std::string& dir)
{
    plat_journal_entry making, made, aside;
    making.kind = plat_journal_kind::making;
    making.at = 1798239691842812733;
    making.name = "roms/qv2verb.1.tmp";
    made.id = {1090921693184, 10952709, 1798239691842057859};
    made.name = "qf_eeprom.nv.1.tmp";
    aside.kind = plat_journal_kind::aside;
    aside.id = {1090921693184, 10952710, 1798239691842923209};
    aside.name = "last-session.inputs.aside";
    aside.from = "last-session.inputs";
    aside.to = "previous-session.inputs";
    plat_journal_entry kept = aside;
    kept.kind = plat_journal_kind::kept;
    kept.name = "roms/qv2verb.1.before-zip";
    kept.from = "roms/qv2verb.1";
    kept.to.clear();
    std::ofstream out(dir + "/notes", std::ios::binary);
    out << k_plat_journal_header << plat_journal_line(making) << plat_journal_line(made) << plat_journal_line(aside)
        << plat_journal_line(kept);
    return bool(out);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    bool ok = false;
    if (mode == "options" && argc == 3)
        ok = options(argv[2]);
    else if (mode == "eeprom" && argc == 3)
        ok = eeprom(argv[2]);
    else if (mode == "m377" && argc == 4)
        ok = m377(argv[2], argv[3]);
    else if (mode == "journal" && argc == 3)
        ok = journal(argv[2]);
    else {
        std::fprintf(stderr, "usage: qf_fuzz_seeds options DIR | eeprom DIR | m377 IMAGE DIR | journal DIR\n");
        return 2;
    }
    if (!ok)
        std::fprintf(stderr, "qf_fuzz_seeds: cannot write the %s seeds\n", mode.c_str());
    return ok ? 0 : 1;
}
