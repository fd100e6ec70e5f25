// A scratch folder per test, and files of chosen sizes and contents in it.
#pragma once
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fx {

struct scratch {
    std::filesystem::path dir;
    // Named after the test, made fresh (two runs of the suite at once each
    // get their own) and removed with the fixture.
    scratch()
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "qf-render-" + std::string(info->test_suite_name()) + "-" + info->name() + "-XXXXXX";
        for (char& c : name)
            if (c == '/')
                c = '_';
        std::string tmpl = (std::filesystem::path(testing::TempDir()) / name).string();
        if (!mkdtemp(tmpl.data()))
            ADD_FAILURE() << "no scratch folder " << tmpl << ": " << std::strerror(errno);
        dir = tmpl;
    }
    ~scratch() { std::filesystem::remove_all(dir); }
    std::string path() const { return dir.string(); }
    // A file of size bytes, byte i = fill + i * step (mod 256).
    void file(const std::string& name, size_t size, uint8_t fill = 0, uint8_t step = 0) const
    {
        std::vector<char> b(size);
        for (size_t i = 0; i < size; ++i)
            b[i] = char(uint8_t(fill + i * step));
        std::ofstream(dir / name, std::ios::binary).write(b.data(), std::streamsize(b.size()));
    }
    std::vector<uint8_t> read(const std::string& name) const
    {
        std::ifstream f(dir / name, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
};

}
