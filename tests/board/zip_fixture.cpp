/*
 * Makes repeatable ROM contents, wraps them as zip members, patches fields of finished zips, and
 * reads, writes and lists files. A test object creates its scratch folder in the member's
 * constructor, SetUp makes it the working folder, and TearDown goes back before the destructor
 * removes it.
 */
#include "tests/board/zip_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

std::vector<uint8_t> zf_rom_bytes(const std::string& name, uint32_t size)
{
    // The name alone seeds the generator, so a test can rebuild the expected bytes at any time,
    // and a smaller size gives a prefix of a larger one.
    std::seed_seq seq(name.begin(), name.end());
    std::mt19937 gen(seq);
    std::vector<uint8_t> v(size);
    for (auto& b : v)
        b = uint8_t(gen());
    return v;
}

zipw_entry zf_member(const std::string& name, const std::vector<uint8_t>& data, bool deflate)
{
    zipw_entry e;
    EXPECT_TRUE(zipw_entry_of(name, data.data(), data.size(), deflate, &e)) << name;
    return e;
}

void zf_test::SetUp()
{
    old_cwd = fs::current_path();
    fs::current_path(tmp.root);
}

void zf_test::TearDown() { fs::current_path(old_cwd); }

void zf_put16(std::vector<uint8_t>& zip, uint64_t off, uint16_t v)
{
    ASSERT_LE(off + 2, zip.size());
    zip[off] = uint8_t(v);
    zip[off + 1] = uint8_t(v >> 8);
}

void zf_put32(std::vector<uint8_t>& zip, uint64_t off, uint32_t v)
{
    // The low half goes first: 0x12345678 lands as 78 56 34 12.
    zf_put16(zip, off, uint16_t(v));
    zf_put16(zip, off + 2, uint16_t(v >> 16));
}

zf_scratch::zf_scratch()
{
    std::string tmpl = (fs::temp_directory_path() / "qf_romzip_XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    // mkdtemp rewrites the X characters in place, so it needs a writable buffer with its own
    // terminator.
    buf.push_back(0);
    const char* made = mkdtemp(buf.data());
    EXPECT_NE(made, nullptr);
    root = made ? made : "";
}

zf_scratch::~zf_scratch()
{
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!root.empty())
        fs::remove_all(root, ec);
}

bool zf_write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f);
}

std::vector<uint8_t> zf_read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f)
        return {};
    std::vector<uint8_t> v(size_t(f.tellg()));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size()));
    // A short read gives an empty vector too, not a partly filled one.
    if (!f)
        return {};
    return v;
}

std::vector<std::string> zf_listing(const std::string& root)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.push_back(it->path().lexically_relative(root).generic_string());  // links are not followed
    std::sort(out.begin(), out.end());
    return out;
}
