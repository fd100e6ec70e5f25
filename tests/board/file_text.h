// A small file's whole content, read and written in one call.
#pragma once
#include <fstream>
#include <iterator>
#include <string>

inline std::string read_all(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_all(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}
