// Behaviour switches of the doubles for the end-to-end process, read from the
// environment before main, and the doubles' start-up and shutdown calls
// printed at exit so a test can check their order in the log.
#include "board/eng_startup.h"
#include "tests/fakes/fakes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int env_int(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

void print_events()
{
    std::string all;
    int updates = 0;
    for (const std::string& e : fake_events()) {
        updates += e == "input_update";
        // Per-frame calls would drown the start-up and shutdown order.
        if (e == "snd_inputs" || e == "out_poll" || e == "dsp_vblank" || e == "video_prepare" || e == "host_frame" ||
            e == "input_update")
            continue;
        all += " " + e;
    }
    std::fprintf(stderr, "[FAKE] calls:%s\n", all.c_str());
    std::fprintf(stderr, "[FAKE] live input updates: %d\n", updates);
}

const bool configured = [] {
    fake_config& c = fake_cfg();
    c.host_quit_at = env_int("FAKEHOST_QUIT_AT", -1);
    c.host_fill_at = env_int("FAKEHOST_FILL_AT", -1);
    c.host_open_ok = env_int("FAKEHOST_OPEN", 1) != 0;
    c.dsp_init_ok = env_int("FAKEDSP_FAIL", 0) == 0;
    c.snd_init_ok = env_int("FAKESND_FAIL", 0) == 0;
    // The box as log lines: its title, then each line of its text.
    if (std::getenv("FAKE_BOX"))
        g_eng_message_box = [](const char* title, const char* text) {
            std::fprintf(stderr, "[FAKE] error box: %s\n", title);
            for (const char* p = text; *p;) {
                const char* nl = std::strchr(p, '\n');
                int n = nl ? int(nl - p) : int(std::strlen(p));
                std::fprintf(stderr, "[FAKE] box: %.*s\n", n, p);
                p += n + (nl ? 1 : 0);
            }
        };
    // Built before the handler is registered, so it outlives the handler.
    fake_events();
    std::atexit(print_events);
    return true;
}();

} // namespace
