// The launcher's argument list and environment defaults.
#include "board/eng_startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> strings(const std::vector<const char*>& v)
{
    return std::vector<std::string>(v.begin(), v.end());
}

eng_launch launch(std::vector<const char*> user)
{
    user.insert(user.begin(), "prog");
    return eng_launch_args(int(user.size()), const_cast<char* const*>(user.data()));
}

} // namespace

TEST(Launcher, HarnessArguments)
{
    using list = std::vector<std::string>;
    struct row {
        std::vector<const char*> user;
        list want;
        bool headless, no_dialog, replay, desktop;
    };
    const row rows[] = {
        {{}, {"prog", "roms", "--window", "--record", "last-session.inputs"}, false, false, false, false},
        {{"--headless", "--desktop"}, {"prog", "roms", "--record", "last-session.inputs"}, true, false, false, true},
        {{"--replay", "x"}, {"prog", "roms", "--window", "--replay", "x"}, false, false, true, false},
        {{"--no-dialog", "--frames", "9", "--no-dialog"},
         {"prog", "roms", "--window", "--record", "last-session.inputs", "--frames", "9"},
         false,
         true,
         false,
         false},
        {{"--headless", "--headless", "--replay", "a", "--record", "b"},
         {"prog", "roms", "--replay", "a", "--record", "b"},
         true,
         false,
         true,
         false},
    };
    for (const row& r : rows) {
        eng_launch l = launch(r.user);
        EXPECT_EQ(strings(l.args), r.want);
        EXPECT_EQ(l.headless, r.headless);
        EXPECT_EQ(l.no_dialog, r.no_dialog);
        EXPECT_EQ(l.replay, r.replay);
        EXPECT_EQ(l.desktop, r.desktop);
    }
}

TEST(Launcher, MissingProgramName)
{
    eng_launch l = eng_launch_args(0, nullptr);
    ASSERT_FALSE(l.args.empty());
    EXPECT_STREQ(l.args[0], "quellfire");
    char* argv[] = {nullptr, const_cast<char*>("--headless"), nullptr};
    l = eng_launch_args(2, argv);
    EXPECT_EQ(strings(l.args), (std::vector<std::string>{"quellfire", "roms", "--record", "last-session.inputs"}));
}

TEST(Launcher, EnvironmentDefaults)
{
    setenv("ENG_TEX_BUDGET", "1:2", 1);
    setenv("ENG_OUTPUT_GAIN", "9", 1);
    setenv("ENG_HUD_CENTER", "0", 1);
    unsetenv("QFVR_DESKTOP");
    eng_launch_env(false);
    EXPECT_STREQ(std::getenv("ENG_TEX_BUDGET"), "1:2");
    EXPECT_STREQ(std::getenv("ENG_OUTPUT_GAIN"), "2.4");
    EXPECT_STREQ(std::getenv("ENG_HUD_CENTER"), "1");
    EXPECT_EQ(std::getenv("QFVR_DESKTOP"), nullptr);
    unsetenv("ENG_TEX_BUDGET");
    eng_launch_env(true);
    EXPECT_STREQ(std::getenv("ENG_TEX_BUDGET"), "250000:350000");
    EXPECT_STREQ(std::getenv("QFVR_DESKTOP"), "1");
}
