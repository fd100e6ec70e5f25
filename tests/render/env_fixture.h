// Environment switches that a fixture sets for its cases, put back as they
// were when the case ends, so that a later case in the same process (or a
// fresh process it starts, which inherits the environment) does not begin
// with them.
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

namespace fx {

struct env_switches {
    struct saved {
        std::string name;
        bool had;
        std::string value;
    };
    std::vector<saved> old;

    void set(const char* name, const char* value)
    {
        bool known = false;
        for (const saved& s : old) known = known || s.name == name;
        if (!known) {
            const char* v = std::getenv(name);
            old.push_back({name, v != nullptr, v ? v : ""});
        }
        setenv(name, value, 1);
    }
    void restore()
    {
        for (auto it = old.rbegin(); it != old.rend(); ++it) {
            if (it->had) setenv(it->name.c_str(), it->value.c_str(), 1);
            else unsetenv(it->name.c_str());
        }
        old.clear();
    }
    env_switches() = default;
    env_switches(const env_switches&) = delete;
    env_switches& operator=(const env_switches&) = delete;
    ~env_switches() { restore(); }
};

}
