// The harness: turns a game descriptor and an argument list into a running
// board. It returns only when the start-up fails, after a dump drawing run, or
// when the reset routine comes back; a running board ends in the scheduler.
#include "board/hx40_main.h"
#include "board/hx40_xlident.h"

#include "board/eng_fail.h"
#include "board/eng_romzip.h"
#include "board/eng_startup.h"
#include "board/hx40_eeprom.h"
#include "board/hx40_host_desc.h"
#include "board/hx40_hw.h"
#include "board/hx40_rec.h"
#include "board/hx40_saves.h"
#include "board/hx40_sched.h"
#include "board/hx40_state.h"
#include "board/platform/plat.h"
#include "board/rr_regs.h"
#include "board/rr_runtime.h"
#include "dsp/hx40_dsp.h"
#include "render/hx40_video.h"
#include "sound/hx40_snd.h"
#include "vr/hx40_host.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

hx40_host_desc host_game;

namespace {

char env_name[64];
char controls_name[64];
char eeprom_name[64];
char last_rec_name[80];

void in_init() { hx40_input_init(g_hx40_game->input); }

void in_update()
{
    if (g_hx40_start_on || g_hx40_opt.autoplay || hx40_replay_open_now())
        return;
    hx40_input_update();
}

// Short fixed names built from the descriptor; an over-long one stays empty.
void name_from(char* buf, size_t size, const char* part, const char* suffix)
{
    int len = std::snprintf(buf, size, "%s%s", part, suffix);
    if (len < 0 || size_t(len) >= size)
        buf[0] = '\0';
}

} // namespace

void hx40_fill_host_desc(const hx40_game* g)
{
    host_game = hx40_host_desc{};
    host_game.title = g->title;
    host_game.controls_file = controls_name;
    host_game.tag = g->tag;
    host_game.short_name = g->short_name;
    host_game.init = in_init;
    host_game.page = hx40_input_page;
    host_game.event = hx40_input_event;
    host_game.update = in_update;
    host_game.neutral = hx40_input_neutral;
    host_game.audio_switch = hx40_snd_set_output;
    host_game.gain = g->output_gain;
    host_game.aim = g->input && g->input->flags[5] ? hx40_input_aim : nullptr;
    host_game.save_failed = &g_hx40_save_failed;
    host_game.say = hx40_say;
}

const char* hx40_open_recording(const hx40_game* g, const hx40_options& o, const char* eeprom_file)
{
    const char* rec = o.rec_path;
    if (!rec && o.win_scale != 0 && !o.rep_path) {
        name_from(last_rec_name, sizeof last_rec_name, g->short_name, "_last.rec");
        rec = last_rec_name[0] ? last_rec_name : nullptr;
    }
    if (!rec)
        return nullptr;
    hx40_record_guard_session(g, o.rom_dir, plat_exe_dir().c_str(), eeprom_file);
    return hx40_record_open(rec) ? rec : nullptr;
}

namespace {

// Makes the ROM folder complete, from the zip when needed, and holds every
// file of it against the zip's member when there is a zip. False: the user
// has been told (log, and the box in a window).
bool provision_roms(const hx40_game* g, hx40_options& o)
{
    const int rows = int(g->rom_count);
    if (eng_romzip_missing(o.rom_dir, g->roms, rows) && std::strcmp(o.rom_dir, "extracted") == 0 &&
        !eng_romzip_missing("roms", g->roms, rows))
        o.rom_dir = "roms";
    // Any folder but the harness's default and the launcher's was named by the
    // player. One that is not there is a name mistyped or an option word taken
    // for a folder: it is said, and not made by unpacking into it.
    const bool named = !eng_romzip_own_folder(o.rom_dir);
    // A name the system refuses for its length is said so by the set check.
    if (named && !plat_name_taken(o.rom_dir) && plat_folder_error(o.rom_dir) != ENAMETOOLONG) {
        eng_fail_log("%s needs its ROMs: the folder %s named on the command line does not exist\n", g->title,
                     o.rom_dir);
        if (o.win_scale != 0) {
            const std::string text = std::string(g->title) + " needs its ROMs.\n\nThe folder " + o.rom_dir +
                                     ", named on the command line as the ROM folder, does not exist: check its "
                                     "name.";
            eng_fail_box(g->title, text.c_str());
        }
        return false;
    }
    const hx40_zip_list zips = hx40_zip_names(g);
    std::string exe = plat_exe_dir();
    std::string msg;
    // A loose program that is the one the build translated is never replaced
    // by a zip's other one, which the start-up would then refuse. Without a
    // zip in any of its places nothing replaces it: the program is not read
    // for that.
    const char* exe_dir = exe.empty() ? nullptr : exe.c_str();
    bool any_zip = false;
    for (const char* zip : zips) {
        if (!zip)
            continue;
        for (const std::string& place : eng_romzip_places(o.rom_dir, exe_dir, zip))
            any_zip = any_zip || plat_file_exists(place.c_str());
    }
    const std::vector<std::string> translated =
        any_zip ? hx40_translated_files(o.rom_dir, g->roms, rows) : std::vector<std::string>();
    std::vector<const char*> held_names;
    for (const std::string& name : translated)
        held_names.push_back(name.c_str());
    // Where some of the program's lanes are missing, the files there are held
    // by what they make with the zip's lanes for the missing ones.
    const eng_romzip_program lanes{g->board ? g->board->program_lanes : nullptr, 4, hx40_is_translated_program};
    const bool by_lanes = rr_program_ident.recorded && lanes.names;
    const eng_romzip_held held{held_names.data(), int(held_names.size()), "the program this build was translated from",
                               by_lanes ? &lanes : nullptr};
    if (eng_romzip_autosetup(o.rom_dir, exe_dir, zips.data(), int(zips.size()), g->roms, rows, &msg, &held))
        return true;
    eng_fail_log("%s needs its ROMs: %s\n", g->title, msg.c_str());
    if (o.win_scale != 0) {
        // The launcher shows it, as the run's one box, unless told not to.
        // The zip is sought in a folder the player named too.
        const std::string where = named ? std::string("the folder ") + o.rom_dir
                                        : std::string("the \"roms\" folder next to this program");
        const std::string text = std::string(g->title) + " needs its ROMs.\n\nPut " + g->zip_name +
                                 " (the MAME ROM set) in " + where + ", then start it again.\n\n(" + msg + ")";
        eng_fail_box(g->title, text.c_str());
    }
    return false;
}

// The refusal is the last tagged line; the usage that follows it is not.
void note_refusal(const char* lines)
{
    const char* at = nullptr;
    for (const char* p = lines; *p;) {
        if (*p == '[')
            at = p;
        const char* nl = std::strchr(p, '\n');
        if (!nl)
            break;
        p = nl + 1;
    }
    if (!at)
        return;
    const char* end = std::strchr(at, '\n');
    eng_fail_note(std::string(at, end ? size_t(end - at) : std::strlen(at)).c_str());
}

int render_dump(const hx40_game* g, const hx40_options& o)
{
    const char* failed = !hx40_dsp_init(o.rom_dir)              ? "the DSP could not start"
                         : !hx40_video_init(o.rom_dir)          ? "the video could not start"
                         : !hx40_host_open_headless()           ? "this program draws no picture without a window"
                         : !hx40_video_load_dump(o.render_dir, o.render_frame) ? "the dump could not be loaded"
                                                                : nullptr;
    if (failed) {
        eng_fail_log("[%s] --render-dump %s %u: %s\n", g->tag, o.render_dir, o.render_frame, failed);
        return 2;
    }
    hx40_video_prepare();
    hx40_host_shot(o.render_out);
    return 0;
}

void reset_68020(const hx40_game* g)
{
    std::memset(&R, 0, sizeof R);
    hx40_bus_inline_on();
    rr_set_al(7, rr_read(0, 4));
    R.t = 0;
    R.s = 1;
    R.ipl = 7;
    R.x = R.n = R.z = R.v = R.c = 0;
    rr_st16(R.sr, 0x2700);
    rr_budget = g_hx40_opt.polls_per_frame / 16;
    std::fprintf(stderr, "[%s] reset: SP=%08X PC=%08X\n", g->tag, rr_al(7), rr_read(4, 4));
    rr_call_push(0xFFFFFFFEu);
}

int start_up(int argc, char** argv, const hx40_game* g)
{
    g_hx40_game = g;
    hx40_options& o = g_hx40_opt;
    o = hx40_options{};
    o.polls_per_frame = g->polls_per_frame;

    name_from(env_name, sizeof env_name, g->tag, "_ENV");
    std::string lines;
    int stop = hx40_parse_options(argc, argv, g, &o, &lines);
    // "--help" only shows the usage: no file is opened, not even the log.
    if (o.help && !stop) {
        std::fputs(hx40_usage(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (!eng_win_startup(g->log_name) && g->log_name)
        hx40_save_log_not_opened(g->log_name);
    name_from(controls_name, sizeof controls_name, g->short_name, "_controls.cfg");
    name_from(eeprom_name, sizeof eeprom_name, g->short_name, "_eeprom.nv");
    hx40_fill_host_desc(g);

    // Into the log once; a refusal also to the console it was typed in.
    std::fputs(lines.c_str(), stderr);
    if (stop) {
        if (plat_console_write(lines.c_str()))
            eng_fail_told_console();
        note_refusal(lines.c_str());
        return stop;
    }
    const bool window = o.win_scale != 0;

    if (!provision_roms(g, o))
        return 2;
    if (o.shot_dir)
        plat_mkdir(o.shot_dir);
    hx40_board_use(g->board);
    if (o.render_dir)
        return render_dump(g, o);
    if (!hx40_load_program(o.rom_dir)) {
        eng_fail_note("the program ROMs cannot be loaded");
        return 2;
    }
    if (!hx40_check_translation(o.rom_dir))
        return 2;
    hx40_hw_init(o.rom_dir);
    if (window && eeprom_name[0])
        hx40_eeprom_persist(eeprom_name);

    if (o.rep_path && hx40_replay_open(o.rep_path) != 0)
        return 2;
    // Refused now, before anything else starts; held in memory until the
    // start-up has succeeded, so that one that fails touches no recording.
    const bool rec = hx40_open_recording(g, o, eeprom_name) != nullptr;

    if (!hx40_dsp_init(o.rom_dir)) {
        eng_fail_note("the DSP could not start");
        return 2;
    }
    if (!hx40_snd_init(o.rom_dir))
        std::fprintf(stderr, "[%s] no sound MCU: the game will read no inputs\n", g->tag);
    hx40_env_init(std::getenv(env_name));

    if (window || o.shot_dir) {
        if (window && !o.frames_given)
            o.max_frames = 0xFFFFFFFFu;
        g_hx40_video_on = 0;
        const bool video = hx40_video_init(o.rom_dir);
        if (video)
            g_hx40_video_on = window ? hx40_host_open(&host_game, o.win_scale, o.win_full) : hx40_host_open_headless();
        if (!g_hx40_video_on) {
            if (!window) {
                std::fprintf(stderr, "[%s] no picture: video could not start\n", g->tag);
            } else {
                // The host's own words say more than the line of the harness.
                eng_fail_picture();
                eng_fail_note(video ? hx40_host_open_failure() : "the renderer could not load its ROMs");
                eng_fail_log("[%s] no picture: video could not start\n", g->tag);
                return 2;
            }
        }
    }

    if (rec)
        hx40_record_begin();
    reset_68020(g);
    g->reset_entry();
    eng_fail_log("[%s] entry_reset returned?!\n", g->tag);
    return 1;
}

struct main_run {
    int argc;
    char** argv;
    const hx40_game* g;
    size_t stack;  // the size of the stack this runs on, 0 when not known
    int result;
};

void run_main(void* arg)
{
    auto* run = static_cast<main_run*>(arg);
    rr_host_stack_set(run->stack);
    run->result = start_up(run->argc, run->argv, run->g);
}

} // namespace

bool hx40_help_asked(int argc, char** argv, const hx40_game* g)
{
    hx40_options o;
    o.polls_per_frame = g->polls_per_frame;
    std::string lines;
    return hx40_parse_options(argc, argv, g, &o, &lines) == 0 && o.help;
}

int hx40_main(int argc, char** argv, const hx40_game* g)
{
    // Deep guest call chains nest one host call each: the game runs on a stack
    // that holds them all, so the runtime's depth check ends the run cleanly.
    // The whole start-up runs there too: the host's window and GL context
    // belong to the thread that opens them, and its frames run in the game.
    main_run run{argc, argv, g, rr_host_stack_bytes, 0};
    if (!plat_run_on_big_stack(run.stack, run_main, &run)) {
        run.stack = 0;
        run_main(&run);
    }
    return run.result;
}
