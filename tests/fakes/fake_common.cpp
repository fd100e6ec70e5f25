/*
 * Keeps the doubles' shared events, settings and counters in function-local statics, built at
 * first use; fake_reset puts all three back to their starting state.
 */
#include "tests/fakes/fakes.h"

std::vector<std::string>& fake_events()
{
    static std::vector<std::string> events;
    return events;
}

fake_config& fake_cfg()
{
    static fake_config c;
    return c;
}

fake_counts& fake_n()
{
    static fake_counts n;
    return n;
}

void fake_reset()
{
    fake_events().clear();
    fake_cfg() = fake_config();
    fake_n() = fake_counts();
}
