// A scratch folder of the target's own under the system's temporary folder
// (TMPDIR), removed at exit, and whole-file reads and writes in it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

inline std::string& fuzz_scratch_root()
{
    static std::string root;
    return root;
}

inline void fuzz_remove_scratch()
{
    std::error_code ec;
    std::filesystem::remove_all(fuzz_scratch_root(), ec);
}

inline std::string fuzz_scratch_dir(const char* prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "_XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    fuzz_scratch_root() = tmpl;
    std::atexit(fuzz_remove_scratch);
    return tmpl;
}

inline void fuzz_write_file(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}

// The whole file; "<missing>" when it cannot be opened, which no file reads as.
inline std::string fuzz_read_file(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return std::string(1, '\0') + "<missing>";
    std::string s;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        s.append(buf, n);
    std::fclose(f);
    return s;
}
