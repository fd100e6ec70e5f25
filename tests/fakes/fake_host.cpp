#include "vr/hx40_host.h"
#include "board/hx40_host_desc.h"
#include "tests/fakes/fakes.h"

static bool host_open;
static const hx40_host_desc* host_desc;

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
