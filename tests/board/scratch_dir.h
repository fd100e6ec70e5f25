// A fresh folder that is the working folder while a test runs: files the code
// names relative to the working folder land there and go with it.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

struct scratch_dir {
    std::filesystem::path old, dir;
    explicit scratch_dir(const char* prefix = "qf_sched_")
    {
        old = std::filesystem::current_path();
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(prefix) + info->test_suite_name() + "_" + info->name() + "_" +
                           std::to_string(::getpid());
        for (char& c : name)
            if (c == '/')
                c = '_';
        dir = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
    }
    ~scratch_dir()
    {
        std::error_code ec;
        std::filesystem::current_path(old, ec);
        std::filesystem::remove_all(dir, ec);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
};
