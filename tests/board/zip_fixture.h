// Builds ROM-set zips for the tests, sound or deliberately broken, and keeps
// each test's files in a scratch folder of its own.
#pragma once
#include "testrom/make_roms/zipw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Deterministic bytes for a ROM of the given name: different names give
// different bytes, so a file unpacked to the wrong row shows.
std::vector<uint8_t> zf_rom_bytes(const std::string& name, uint32_t size);

// A member holding data stored or deflated, header fields filled in.
zipw_entry zf_member(const std::string& name, const std::vector<uint8_t>& data, bool deflate = false);

// Patches a little-endian field of a built zip.
void zf_put16(std::vector<uint8_t>& zip, uint64_t off, uint16_t v);
void zf_put32(std::vector<uint8_t>& zip, uint64_t off, uint32_t v);

// Offsets of fields inside the records, as the format defines them.
constexpr uint64_t k_zf_cd_csize = 20, k_zf_cd_name_len = 28, k_zf_cd_local_off = 42;
constexpr uint64_t k_zf_eocd_count = 10, k_zf_eocd_cd_off = 16;

// A fresh folder under the system's temporary folder, removed with its
// contents at the end of the test.
struct zf_scratch {
    std::string root;
    zf_scratch();
    ~zf_scratch();
    zf_scratch(const zf_scratch&) = delete;
    zf_scratch& operator=(const zf_scratch&) = delete;
    std::string path(const std::string& rel) const { return root + "/" + rel; }
};

// A test run in a scratch folder of its own as the working folder, as the
// harness runs from the executable's folder.
class zf_test : public ::testing::Test {
protected:
    zf_scratch tmp;
    std::filesystem::path old_cwd;
    void SetUp() override;
    void TearDown() override;
};

bool zf_write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> zf_read_file(const std::string& path);
// Every file and folder below root, as sorted paths relative to it.
std::vector<std::string> zf_listing(const std::string& root);
