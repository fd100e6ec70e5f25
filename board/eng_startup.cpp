// The launcher and the harness's log start-up.
#include "board/eng_startup.h"

#include "board/eng_fail.h"
#include "board/eng_romzip.h"
#include "board/hx40_dump.h"
#include "board/hx40_game.h"
#include "board/hx40_main.h"
#include "board/hx40_rec.h"
#include "board/hx40_saves.h"
#include "board/hx40_sched.h"
#include "board/platform/plat.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

void (*g_eng_message_box)(const char* title, const char* text) = plat_message_box;

namespace {

constexpr const char* k_log = "quellfir.log";
constexpr const char* k_log_prev = k_eng_log_previous;
constexpr const char* k_rec = "last-session.inputs";
constexpr const char* k_rec_prev = "previous-session.inputs";
constexpr const char* k_lock = k_eng_lock;

// Why the last session's log stayed under its name (eng_rotate_log), for
// the harness's start-up that opens the log. A plain array: a std::string
// here would give this file a destructor that the tests' links take it for,
// and with it the whole launcher and the translated program.
char g_log_kept[256] = "";

// What the launcher found before the log was open, for the log's first
// lines. Never destroyed, for the reason above.
std::vector<std::string>& held_lines()
{
    static auto* lines = new std::vector<std::string>;
    return *lines;
}

const char* log_tag() { return g_hx40_game ? g_hx40_game->tag : game.tag; }

} // namespace

std::string eng_rotate_log(const char* current, const char* previous)
{
    // A folder by the log's name is the player's: left where it is.
    if (!plat_name_taken(current) || plat_is_folder(current))
        return std::string();
    // A marked previous log is kept as a recording is; the last one stays
    // then, as in a folder that cannot be written. A marked last log moves
    // with its mark, which no write passes.
    if (const int refused = plat_save_refusal(previous))
        return std::string(previous) + plat_refusal_words(refused);
    // In one step over the previous log, which is never removed first: when
    // the move fails both stay as they were.
    errno = 0;
    return plat_replace_file(current, previous) ? std::string() : plat_reason(errno);
}

bool eng_open_log(const char* log_name, const char* kept)
{
    if (!log_name)
        return false;
    const bool append = kept && kept[0] != '\0';
    auto not_opened = [&](const char* what) {
        const std::string line =
            std::string("[") + log_tag() + "] " + log_name + what +
            (append ? std::string(" and cannot be moved to ") + k_log_prev + " (" + kept + ")" : std::string()) +
            ": it stays as it is, and this session's lines go to the console only\n";
        hx40_save_log_not_opened(log_name, line.c_str());
        return false;
    };
    if (const int refused = plat_save_refusal(log_name))
        return not_opened(plat_refusal_words(refused).c_str());
    errno = 0;
    const bool logged = plat_redirect_log(log_name, append);
    // A link there leads to a file of the player's, which the log never
    // writes (a move that failed, or a link made since, left it there).
    if (!logged && errno == ELOOP)
        return not_opened(" is a link, which the log is not written through");
    if (logged && append)
        std::fprintf(stderr, "[%s] %s cannot be moved to %s (%s): the last session's lines stay above this one's\n",
                     log_tag(), log_name, k_log_prev, kept);
    return logged;
}

bool eng_win_startup(const char* log_name)
{
    std::string dir = plat_exe_dir();
    if (!dir.empty())
        plat_chdir(dir.c_str());
    // Only the log the launcher could not move is written after its lines.
    const bool kept = log_name && g_log_kept[0] != '\0' && std::strcmp(log_name, k_log) == 0;
    const bool logged = eng_open_log(log_name, kept ? g_log_kept : "");
    g_log_kept[0] = '\0';
    for (const std::string& line : held_lines())
        std::fprintf(stderr, "[%s] %s\n", log_tag(), line.c_str());
    held_lines().clear();
    SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2");
    return logged;
}

eng_folder eng_take_folder(const char* lock_name, const char* journal_name, const plat_journal_rules& rules)
{
    eng_folder f;
    errno = 0;
    f.lock = plat_lock_file(lock_name);
    if (f.lock == k_plat_lock_busy)
        return f;
    if (f.lock == k_plat_lock_failed) {
        // With nothing there, the folder takes no new file, and no session
        // can make one there.
        if (!plat_name_taken(lock_name))
            return f;
        const int err = errno;
        // Something that is no lock file by its name (a link, a folder)
        // would let a second session in unseen.
        if (err == ELOOP || err == EISDIR || err == EINVAL) {
            const char* what = err == ELOOP ? "is a link" : err == EISDIR ? "is a folder" : "is not a file";
            f.refused = std::string(lock_name) + ", the file that keeps a second session out of this folder, " +
                        what + ": remove it or give it another name, then start again";
            return f;
        }
        // A lock file the system takes no lock on (a share without locks)
        // or cannot open: the game still plays, only unguarded, and clears
        // nothing, since another session may be saving there.
        f.lines.push_back(std::string(lock_name) + " cannot be locked (" + plat_reason(err) +
                          "): this session plays without the guard that keeps a second session out of this "
                          "folder, and leaves what a stopped session left as it is");
        return f;
    }
    // Only a session that holds the folder may clear the files another one
    // left: without the lock, one may be saving there now.
    f.lines = plat_journal_begin(journal_name, rules).lines;
    return f;
}

plat_journal_rules eng_journal_rules()
{
    plat_journal_rules r;
    r.saved_elsewhere = [](const std::string& file) {
        for (uint32_t i = 0; game.roms && i < game.rom_count; i++)
            if (file == game.roms[i].disk_name)
                return true;
        return hx40_dump_file(file);
    };
    r.current = k_rec;
    r.previous = k_rec_prev;
    r.aside_tag = k_rec_aside_tag;
    r.keeps = [](const char* path) { return hx40_record_kept_because(path, game.tag); };
    r.reads_as_recording = [](const char* path) { return hx40_record_reads_as(path, game.tag); };
    r.kept_tag = k_romzip_kept_tag;
    return r;
}

eng_launch eng_launch_args(int argc, char* const* argv)
{
    eng_launch l;
    for (int i = 1; i < argc; i++) {
        if (!argv[i])
            continue;
        l.headless |= std::strcmp(argv[i], "--headless") == 0;
        l.no_dialog |= std::strcmp(argv[i], "--no-dialog") == 0;
        l.replay |= std::strcmp(argv[i], "--replay") == 0;
    }
    l.args.push_back(argc > 0 && argv[0] ? argv[0] : "quellfire");
    l.args.push_back("roms");
    if (!l.headless)
        l.args.push_back("--window");
    if (!l.replay) {
        l.args.push_back("--record");
        l.args.push_back(k_rec);
    }
    l.user_from = l.args.size();
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (!a || std::strcmp(a, "--headless") == 0 || std::strcmp(a, "--no-dialog") == 0)
            continue;
        if (std::strcmp(a, "--desktop") == 0) {
            l.desktop = true;
            continue;
        }
        l.args.push_back(a);
    }
    return l;
}

void eng_launch_paths(eng_launch& l, const std::string& typed_dir, const std::string& exe_dir)
{
    if (typed_dir.empty() || exe_dir.empty())
        return;
    // Typed in the program's folder, a name stays as typed unless it is read
    // from its drive's folder: the harness joins "D:" and a file's name into
    // one on the drive's root.
    const bool here = plat_same_file(typed_dir.c_str(), exe_dir.c_str());
    // The list read as the harness reads it: the names it takes point into it.
    std::vector<char*> list;
    for (const char* a : l.args)
        list.push_back(const_cast<char*>(a));
    hx40_options o;
    o.polls_per_frame = game.polls_per_frame;
    std::string refused;
    // A list the harness refuses is shown to the user as typed.
    if (hx40_parse_options(int(list.size()), list.data(), &game, &o, &refused) != 0)
        return;
    const char* const named[] = {o.rom_dir, o.rec_path, o.rep_path, o.dump_dir, o.shot_dir, o.render_dir, o.render_out};
    for (size_t i = l.user_from; i < l.args.size(); i++) {
        for (const char* n : named) {
            if (n && n == l.args[i]) {
                if (!here || plat_on_drive_folder(n)) {
                    l.names.push_back(plat_path_from(typed_dir, n));
                    l.args[i] = l.names.back().c_str();
                }
                break;
            }
        }
    }
}

void eng_launch_env(bool desktop)
{
    plat_setenv("ENG_HUD_CENTER", "1");
    plat_setenv("ENG_OUTPUT_GAIN", "2.4");
    if (!std::getenv("ENG_TEX_BUDGET"))
        plat_setenv("ENG_TEX_BUDGET", "250000:350000");
    if (desktop)
        plat_setenv("QFVR_DESKTOP", "1");
}

int eng_launch_main(int argc, char** argv)
{
    SDL_SetMainReady();
    // The names the user typed, in UTF-8 on every OS; they live as long as
    // the lists that point into them.
    std::vector<std::string> typed;
    std::string unread;
    if (!plat_args(argc, argv, &typed, &unread)) {
        const std::string text = "Quellfire cannot start: " + unread + ".";
        std::fprintf(stderr, "%s\n", text.c_str());
        // The launcher's own switches read the same in any code page.
        const eng_launch raw = eng_launch_args(argc, argv);
        if (!raw.no_dialog && !raw.headless)
            g_eng_message_box("Quellfire VR", text.c_str());
        return 2;
    }
    std::vector<char*> typed_list;
    for (const std::string& a : typed)
        typed_list.push_back(const_cast<char*>(a.c_str()));
    eng_launch l = eng_launch_args(int(typed_list.size()), typed_list.data());
    const std::string typed_dir = plat_cwd();
    std::string dir = plat_exe_dir();
    eng_launch_paths(l, typed_dir, dir);
    // The harness keeps pointers into its list for the whole run; a null
    // after the last entry, as C's argv has.
    std::vector<char*> list;
    for (const char* a : l.args)
        list.push_back(const_cast<char*>(a));
    list.push_back(nullptr);
    const int n = int(l.args.size());
    // The usage alone touches no file: the logs of the sessions before stay.
    if (hx40_help_asked(n, list.data(), &game)) {
        std::fputs(hx40_usage(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (!dir.empty())
        plat_chdir(dir.c_str());
    // One session to a folder: a second one would rotate the first one's log
    // away and write over its EEPROM file and recording. It is turned away
    // before it touches any of them; the hold ends with the process.
    const eng_folder folder = eng_take_folder(k_lock, k_eng_unfinished, eng_journal_rules());
    if (folder.lock == k_plat_lock_busy) {
        std::fputs("Quellfire is already running from this folder: close it before starting it again.\n", stderr);
        if (!l.no_dialog && !l.headless)
            g_eng_message_box("Quellfire VR", "Quellfire is already running from this folder.\n\nClose it before "
                                              "starting it again.");
        return 2;
    }
    if (!folder.refused.empty()) {
        const std::string text = "Quellfire cannot start: " + folder.refused + ".";
        std::fprintf(stderr, "%s\n", text.c_str());
        if (!l.no_dialog && !l.headless)
            g_eng_message_box("Quellfire VR", text.c_str());
        return 2;
    }
    held_lines() = folder.lines;
    std::snprintf(g_log_kept, sizeof g_log_kept, "%s", eng_rotate_log(k_log, k_log_prev).c_str());
    eng_launch_env(l.desktop);
    // The session's recording moves to the previous one's name only once the
    // harness knows that this run records into it.
    hx40_record_keep_previous(k_rec, k_rec_prev);
    eng_failure_clear();
    int result = qf_game_main(n, list.data());
    if (result != 0) {
        // One box per failure, for the mode the player started (the host
        // reads the switch from the environment, where the user may set it),
        // and its words on the console it was started from, which has seen
        // none of the log's lines.
        const eng_failure& f = eng_failure_now();
        eng_box box = eng_failure_box(f, std::getenv("QFVR_DESKTOP") != nullptr, plat_file_exists("Play Desktop.cmd"));
        if (!f.on_console)
            plat_console_write((box.text + "\n").c_str());
        if (!l.no_dialog && !l.headless)
            g_eng_message_box(box.title.c_str(), box.text.c_str());
    }
    return result;
}
