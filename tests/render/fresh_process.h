// Runs part of a case in a new process of the test program, for behaviour
// that a process has once: a frame count from the program's start, a switch
// read at its first use. The body sees that state as a freshly started
// program has it, whichever cases ran before in this process, and what it
// changes (the environment, the working folder) ends with it.
#pragma once
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

#include "tests/render/env_fixture.h"

// GoogleTest's re-executing death tests for the scope: the child is the
// program started again for this case alone, not a fork of this process with
// whatever earlier cases left in it.
struct fresh_death_tests {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    fresh_death_tests() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    ~fresh_death_tests() { GTEST_FLAG_SET(death_test_style, style); }
    fresh_death_tests(const fresh_death_tests&) = delete;
    fresh_death_tests& operator=(const fresh_death_tests&) = delete;
};

// The body's failures are printed in the child and fail the case here. In a
// fixture's case the child runs the fixture's set-up again, in its own state.
template <class Body>
void in_fresh_process(Body body)
{
    fresh_death_tests fresh;
    EXPECT_EXIT(
        {
            testing::TestPartResultArray results;
            {
                testing::ScopedFakeTestPartResultReporter reporter(
                    testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
                body();
            }
            for (int i = 0; i < results.size(); ++i) {
                const testing::TestPartResult& r = results.GetTestPartResult(i);
                std::fprintf(stderr, "%s:%d: Failure\n%s\n", r.file_name() ? r.file_name() : "(unknown file)",
                             r.line_number(), r.message());
            }
            std::fflush(stderr);
            std::_Exit(results.size() == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// As above, with environment switches that only the fresh process starts
// with: a fixture's set-up here has run without them, so this process never
// reads them at their first use, and they are put back when the child ends.
template <class Body>
void in_fresh_process(std::initializer_list<std::pair<const char*, const char*>> switches, Body body)
{
    fx::env_switches env;
    for (const auto& [name, value] : switches) env.set(name, value);
    in_fresh_process(body);
}
