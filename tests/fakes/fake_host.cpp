#include "vr/hx40_host.h"
#include "board/hx40_host_desc.h"
#include "board/platform/plat.h"
#include "board/rr_runtime.h"
#include "tests/fakes/fakes.h"

#include <cstdio>
#include <vector>

static bool host_open;
static const hx40_host_desc* host_desc;

// Stands for a disk that fills in the middle of a session: a file in the
// working folder takes every byte that is left. The log's last block may
// still have room; the host's own lines take it, so that the first line the
// log refuses is one of this frame's.
static void fill_disk()
{
    FILE* f = plat_fopen("fill", "wb");
    if (!f)
        return;
    const std::vector<char> block(1 << 16, 0);
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    // The last bytes that went into a short block.
    while (std::fputc(0, f) != EOF && std::fflush(f) == 0) {
    }
    std::fclose(f);
    for (int i = 0; i < 1000 && std::fputs("[FAKE] the disk is full\n", stderr) >= 0 && !std::ferror(stderr); i++) {
    }
}

// The menu line as the host shows it: the first frame that shows a failed
// save is said on the console, where a session whose log failed still speaks
// (standard error is the console while no log has taken its place).
static void note_menu_line()
{
    if (fake_n().menu_failed_at >= 0 || !host_desc || !host_desc->save_failed || !*host_desc->save_failed)
        return;
    fake_n().menu_failed_at = rr_frame;
    char line[80];
    std::snprintf(line, sizeof line, "[FAKE] menu line: SAVING FAILED at frame %u\n", rr_frame);
    if (!plat_console_write(line))
        std::fputs(line, stderr);
}

bool hx40_host_open(const hx40_host_desc* desc, int32_t, uint8_t)
{
    fake_events().push_back("host_open");
    if (!fake_cfg().host_open_ok)
        return false;
    host_open = true;
    host_desc = desc;
    if (desc && desc->audio_switch)
        desc->audio_switch(1);
    if (desc && desc->init)
        desc->init();
    return true;
}

const char* hx40_host_open_failure() { return fake_cfg().host_open_ok ? "" : "the test's host was told not to open"; }

bool hx40_host_open_headless() { return false; }
bool hx40_host_active() { return host_open; }

int hx40_host_frame()
{
    fake_events().push_back("host_frame");
    fake_n().host_frames++;
    if (fake_n().host_frames == fake_cfg().host_fill_at)
        fill_disk();
    note_menu_line();
    if (fake_n().host_frames == fake_cfg().host_quit_at)
        return 0;
    // The host takes the live inputs once per due game frame.
    if (host_desc && host_desc->update)
        host_desc->update();
    return 1;
}

bool hx40_host_restart_requested() { return false; }
void hx40_host_shot(const char*) { fake_events().push_back("host_shot"); }

void hx40_host_close()
{
    fake_events().push_back("host_close");
    host_open = false;
    host_desc = nullptr;
}

void hx40_out_poll(uint16_t) { fake_events().push_back("out_poll"); }
void hx40_out_close() {}
void hx40_input_init(const hx40_input_desc*) {}
void hx40_input_update() { fake_events().push_back("input_update"); }
void hx40_input_close() {}
int hx40_input_page() { return 0; }
void hx40_input_event() {}
void hx40_input_neutral() {}
bool hx40_input_aim(float*, float*) { return false; }
void hx40_input_motor(uint8_t) {}
