// qf_dsp_capture ROMDIR -o UPLOAD.bin [--frames N] [--zip FILE]
// Runs the translated 68020 program headless on the board until it has put
// the DSP program in DSP RAM (the count in cell 0x300, the words after it,
// cell 0x00C set) and writes those count + 1 words big-endian. The DSP, the
// picture and the host are no-ops here: the 68020 fills DSP RAM through the
// bus on its own, and nothing that runs on the DSP exists before this step.
// --zip unpacks the game's zip into ROMDIR first.
#include "board/eng_romzip.h"
#include "board/hx40_game.h"
#include "board/hx40_host_desc.h"
#include "board/hx40_hw.h"
#include "board/hx40_main.h"
#include "board/hx40_state.h"
#include "board/platform/plat.h"
#include "board/rr_runtime.h"
#include "dsp/hx40_dsp.h"
#include "render/hx40_video.h"
#include "vr/hx40_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

extern const hx40_game game;

namespace {

constexpr uint32_t k_count_cell = 0x300;
constexpr uint32_t k_done_cell = 0x00C;
constexpr uint32_t k_default_frames = 600;

std::string g_out;
uint32_t g_limit = k_default_frames;

// Writes count + 1 words from cell 0x301; false with a line when they do not fit.
bool write_upload()
{
    const uint32_t n = (g_hx40.poly[k_count_cell] & 0xFFFFu) + 1;
    if (k_count_cell + 1 + n > 0x8000u || 0x4000u + n > 0x10000u) {
        std::fprintf(stderr, "qf_dsp_capture: the upload count %u in cell 0x300 runs past DSP RAM\n",
                     unsigned(n - 1));
        return false;
    }
    std::string bytes;
    bytes.reserve(size_t(n) * 2);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t w = g_hx40.poly[k_count_cell + 1 + i];
        bytes.push_back(char((w >> 8) & 0xFF));
        bytes.push_back(char(w & 0xFF));
    }
    FILE* f = std::fopen(g_out.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "qf_dsp_capture: cannot write %s\n", g_out.c_str());
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "qf_dsp_capture: cannot write %s\n", g_out.c_str());
        return false;
    }
    std::fprintf(stderr, "qf_dsp_capture: %u upload words at frame %u\n", unsigned(n), rr_frame);
    return true;
}

int usage()
{
    std::fprintf(stderr, "usage: qf_dsp_capture ROMDIR -o UPLOAD.bin [--frames N] [--zip FILE]\n");
    return 2;
}

} // namespace

// The harness changes to its own folder: names given relative to ours must not move.
std::string absolute(const char* path)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? std::string(path) : p.string();
}

// ---- The DSP: only its per-frame call, which looks for the finished upload ----------------

uint8_t g_hx40_in_vblank;
int32_t* g_hx40_pointrom;
uint32_t g_hx40_pointrom_words;
void (*g_hx40_video_pdp_begin)(c25_dsp* dsp);
void (*g_hx40_video_render_refresh)(c25_dsp* dsp, uint16_t value);

bool hx40_dsp_init(const char*)
{
    g_hx40_dsp_control = hx40_dsp_control;
    return true;
}
void hx40_dsp_control(uint8_t) {}
void hx40_dsp_run(int32_t) {}
void hx40_dsp_serial() {}
// Called once at every frame end, before the harness's own frame limit.
void hx40_dsp_vblank()
{
    if ((g_hx40.poly[k_done_cell] & 0xFFFFu) != 0)
        hx40_exit(write_upload() ? 0 : 1);
    if (rr_frame >= g_limit) {
        std::fprintf(stderr,
                     "qf_dsp_capture: the 68020 program did not upload the DSP program within %u frames "
                     "(DSP RAM cell 0x00C never set)\n",
                     g_limit);
        hx40_exit(1);
    }
}
int hx40_dsp_debug(char* buf, size_t size) { return std::snprintf(buf, size, "dsp: none"); }
bool hx40_dsp_slave_active() { return false; }
bool qf_c25_exec(c25_dsp*, uint16_t) { return false; }

// ---- Picture, host and inputs: none -------------------------------------------------------

int32_t g_perf_enabled;
double g_perf_bake, g_perf_clip, g_perf_gl;
uint32_t g_bb_draws, g_bb_binds, g_tex_page_resets;
bool hx40_video_init(const char*) { return false; }
void hx40_video_prepare() {}
bool hx40_video_load_dump(const char*, uint32_t) { return false; }

bool hx40_host_open(const hx40_host_desc*, int32_t, uint8_t) { return false; }
const char* hx40_host_open_failure() { return "this tool has no host"; }
bool hx40_host_open_headless() { return false; }
bool hx40_host_active() { return false; }
int hx40_host_frame() { return 1; }
bool hx40_host_restart_requested() { return false; }
void hx40_host_shot(const char*) {}
void hx40_host_close() {}
bool hx40_host_pointer(float*, float*, bool*) { return false; }
void hx40_out_poll(uint16_t) {}
void hx40_out_close() {}
void hx40_input_init(const hx40_input_desc*) {}
void hx40_input_update() {}
void hx40_input_close() {}
int hx40_input_page() { return 0; }
void hx40_input_event() {}
void hx40_input_neutral() {}
bool hx40_input_aim(float*, float*) { return false; }
void hx40_input_motor(uint8_t) {}

int main(int argc, char** argv)
{
    const char* rom_dir = nullptr;
    const char* out = nullptr;
    const char* zip = nullptr;
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "-o") == 0 && has_value) {
            out = argv[++i];
        } else if (std::strcmp(argv[i], "--zip") == 0 && has_value) {
            zip = argv[++i];
        } else if (std::strcmp(argv[i], "--frames") == 0 && has_value) {
            char* end = nullptr;
            const unsigned long v = std::strtoul(argv[++i], &end, 10);
            if (!*argv[i] || *end || v == 0 || v > 1000000) {
                std::fprintf(stderr, "qf_dsp_capture: bad frame limit %s\n", argv[i]);
                return 2;
            }
            g_limit = uint32_t(v);
        } else if (argv[i][0] != '-' && !rom_dir) {
            rom_dir = argv[i];
        } else {
            return usage();
        }
    }
    if (!rom_dir || !out)
        return usage();
    g_out = absolute(out);
    const std::string roms = absolute(rom_dir);
    if (zip) {
        char msg[512] = "";
        plat_mkdir(roms.c_str());
        if (eng_romzip_extract(zip, roms.c_str(), game.roms, int(game.rom_count), msg, sizeof msg) < 0) {
            std::fprintf(stderr, "qf_dsp_capture: %s\n", msg);
            return 1;
        }
    }
    // Our messages stay on the build's console; the harness stops one frame
    // past our limit, so the check above reports first.
    hx40_game g = game;
    g.log_name = nullptr;
    const std::string frames = std::to_string(g_limit + 1);
    char* run_argv[] = {argv[0], const_cast<char*>(roms.c_str()), const_cast<char*>("--frames"),
                        const_cast<char*>(frames.c_str()), nullptr};
    const int rc = hx40_main(4, run_argv, &g);
    std::fprintf(stderr, "qf_dsp_capture: the board stopped before the upload (exit %d)\n", rc);
    return rc != 0 ? rc : 1;
}
