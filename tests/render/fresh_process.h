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
#include <string>

// GoogleTest's re-executing death test starts the program again for this case
// alone; the body's failures are printed there and fail the case here.
template <class Body>
void in_fresh_process(Body body)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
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
    GTEST_FLAG_SET(death_test_style, style);
}
