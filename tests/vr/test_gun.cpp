/*
 * Tests the gun model parser and the failure paths of the loader with files built in memory. Two
 * minimal valid files, one for each format, are first decoded field by field; copies of them are
 * then damaged by one change at a time and must be refused, with the right reason and without
 * touching the caller's mesh. The qgun_init tests work in a temporary folder and compare the whole
 * stderr text. They pass only files that must be refused, since no GL context is created here.
 * Several patches use fixed byte offsets, so they depend on the layout and counts of the minimal
 * files.
 */
#include "vr/qgun.h"

#include "tools/qfgun/qfgun_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

namespace {

const float nan_f = std::numeric_limits<float>::quiet_NaN();
const float inf_f = std::numeric_limits<float>::infinity();

// One triangle, 1 x 1 texel: 148 bytes.
bytes minimal_v1()
{
    // The size is a 36-byte header, 3 vertices of 8 floats (96), 3 indices (12) and one texel (4).
    // A vertex is position, normal and texture coordinates. The four texel bytes all differ, so
    // swapped channels would be noticed.
    return qfgun::encode_v1({{0, 0, 0, 0, 0, 1, 0, 0}, {1, 0, 0, 0, 0, 1, 1, 0}, {0, 1, 0, 0, 0, 1, 0, 1}},
                            {0, 1, 2}, 1, 1, {10, 20, 30, 255}, {0, 0, -0.2f});
}

// One triangle, parts body, trigger, slide: 160 bytes.
bytes minimal_v2()
{
    // The size is a 28-byte header, 3 vertices of 10 floats (120) and 3 indices (12). Each vertex
    // ends in its colour and part number, with no texture in the file. The three vertices use
    // parts 0, 1 and 2, so one file covers every valid part.
    return qfgun::encode_v2({{0, 0, 0, 0, 0, 1, 0.5f, 0.5f, 0.5f, 0},
                             {1, 0, 0, 0, 0, 1, 0.04045f, 1.0f, 0.0f, 1},
                             {0, 1, 0, 0, 0, 1, 0.2f, 0.3f, 0.4f, 2}},
                            {0, 1, 2}, {0, 0.02f, -0.18f});
}

bool parses(const bytes& b)
{
    // The mesh is thrown away; use this where only acceptance matters.
    qgun_mesh m{};
    return qgun_parse(b.data(), b.size(), &m);
}

// Field offsets of the two formats.
size_t v1_float(size_t k, size_t j) { return qfgun::v1_header + qfgun::v1_vertex * k + 4 * j; }
// k is the vertex and j the float within it, both from 0. Floats 6 to 8 are the colour and 9 is
// the part, so v2_float(1, 6) is 28 + 40 + 24 = 92, the red of the second vertex.
size_t v2_float(size_t k, size_t j) { return qfgun::v2_header + qfgun::v2_vertex * k + 4 * j; }

// The process id keeps test processes that run side by side apart, but two of these alive in one
// process would share and delete the same folder. The constructor clears what an earlier process
// with the same id may have left. Cleanup is in the destructor, so it also happens when an ASSERT
// leaves the test early.
struct TempDir {
    fs::path dir = fs::temp_directory_path() / ("qf_gun_" + std::to_string(getpid()));
    TempDir()
    {
        fs::remove_all(dir);
        fs::create_directories(dir / "models");
    }
    ~TempDir() { fs::remove_all(dir); }
    std::string put(const std::string& name, const bytes& b)
    {
        fs::path p = dir / name;
        std::ofstream f(p, std::ios::binary);
        f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        // The stream closes as the function returns, so the bytes are written out before the
        // caller opens the path.
        return p.string();
    }
};

}  // namespace

TEST(GunParse, MinimalFilesOfBothFormats)
{
    bytes a = minimal_v1();
    ASSERT_EQ(a.size(), 148u);
    qgun_mesh m{};
    ASSERT_TRUE(qgun_parse(a.data(), a.size(), &m));
    EXPECT_FALSE(m.articulated);
    ASSERT_EQ(m.vertices.size(), 3u);
    EXPECT_EQ(m.vertices[1].uv[0], 1.0f);
    EXPECT_EQ(m.vertices[2].uv[1], 1.0f);
    // This format stores no vertex colour or part. The parser has to fill in white, which leaves
    // the texture untinted, and part 0.
    EXPECT_EQ(m.vertices[0].colour[0], 1.0f);
    EXPECT_EQ(m.vertices[0].part, 0.0f);
    EXPECT_EQ(m.texels, (bytes{10, 20, 30, 255}));
    EXPECT_EQ(m.muzzle[2], -0.2f);

    bytes b = minimal_v2();
    ASSERT_EQ(b.size(), 160u);
    // The mesh still holds the first file here, so the checks below also prove that a successful
    // parse replaces the old texels and texture coordinates.
    ASSERT_TRUE(qgun_parse(b.data(), b.size(), &m));
    EXPECT_TRUE(m.articulated);
    EXPECT_EQ(m.width, 1u);
    // Without a texture in the file the mesh gets a single white texel, so that the vertex colour
    // alone decides the result.
    EXPECT_EQ(m.texels, (bytes{255, 255, 255, 255}));
    EXPECT_EQ(m.vertices[0].uv[0], 0.0f);
    // Colours are stored as sRGB and come out linear. 0.04045 is the upper end of the curve's
    // straight part, where the conversion is a division by 12.92.
    EXPECT_FLOAT_EQ(m.vertices[1].colour[0], 0.04045f / 12.92f);
    EXPECT_EQ(m.vertices[1].colour[1], 1.0f);
    EXPECT_EQ(m.vertices[1].colour[2], 0.0f);
    EXPECT_EQ(m.vertices[1].part, 1.0f);
    EXPECT_EQ(m.vertices[2].part, 2.0f);
    EXPECT_FLOAT_EQ(m.muzzle[1], 0.02f);
}

TEST(GunParse, SrgbToLinear)
{
    EXPECT_EQ(qgun_srgb_to_linear(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(qgun_srgb_to_linear(0.04045f), 0.04045f / 12.92f);
    // Above 0.04045 the curve is a power: ((0.5 + 0.055) / 1.055) ^ 2.4 is about 0.21404.
    EXPECT_FLOAT_EQ(qgun_srgb_to_linear(0.5f), 0.21404114f);
    EXPECT_FLOAT_EQ(qgun_srgb_to_linear(1.0f), 1.0f);
}

TEST(GunParse, MutatedFilesAreRefused)
{
    // change damages a fresh minimal file, of the second format when v2 is set, and ok is the
    // expected verdict. The cases that stay valid sit next to refused ones to pin down the exact
    // limit, such as index 2 against index 3 with three vertices.
    struct Case {
        const char* what;
        bool v2;
        std::function<void(bytes&)> change;
        bool ok;
    };
    // Both formats hold the vertex count at 8 and the index count at 12. The first has its texture
    // size at 16 and 20 and its muzzle at 24 to 35; the second has its muzzle at 16 to 27. The
    // third index is at 36 + 96 + 8 in the first and two indices earlier, the first one, is at 28
    // + 120 in the second.
    const Case cases[] = {
        {"unchanged", false, [](bytes&) {}, true},
        {"one extra byte", false, [](bytes& b) { b.push_back(0); }, false},
        {"one byte short", false, [](bytes& b) { b.pop_back(); }, false},
        {"magic QFGUN003", false, [](bytes& b) { b[7] = '3'; }, false},
        {"ten bytes", false, [](bytes& b) { b.resize(10); }, false},
        {"header only", false, [](bytes& b) { b.resize(36); }, false},
        {"empty", false, [](bytes& b) { b.clear(); }, false},
        {"nv 0", false, [](bytes& b) { qfgun::patch_u32(b, 8, 0); }, false},
        {"nv 100001", false, [](bytes& b) { qfgun::patch_u32(b, 8, 100001); }, false},
        {"nv larger than the data", false, [](bytes& b) { qfgun::patch_u32(b, 8, 4); }, false},
        {"nv near 2^32", false, [](bytes& b) { qfgun::patch_u32(b, 8, 0xFFFFFFFFu); }, false},
        {"ni 0", false, [](bytes& b) { qfgun::patch_u32(b, 12, 0); }, false},
        {"ni 4", false, [](bytes& b) { qfgun::patch_u32(b, 12, 4); }, false},
        {"ni 300001", false, [](bytes& b) { qfgun::patch_u32(b, 12, 300001); }, false},
        {"w 0", false, [](bytes& b) { qfgun::patch_u32(b, 16, 0); }, false},
        {"w 2049", false, [](bytes& b) { qfgun::patch_u32(b, 16, 2049); }, false},
        {"h 2049", false, [](bytes& b) { qfgun::patch_u32(b, 20, 2049); }, false},
        {"w h whose texel bytes wrap 32 bits", false,
         [](bytes& b) { qfgun::patch_u32(b, 16, 2048), qfgun::patch_u32(b, 20, 2048); }, false},
        {"index nv", false, [](bytes& b) { qfgun::patch_u32(b, 36 + 96 + 8, 3); }, false},
        {"index nv - 1", false, [](bytes& b) { qfgun::patch_u32(b, 36 + 96 + 8, 2); }, true},
        {"NaN position", false, [](bytes& b) { qfgun::patch_f32(b, v1_float(1, 1), nan_f); }, false},
        {"+inf normal", false, [](bytes& b) { qfgun::patch_f32(b, v1_float(2, 4), inf_f); }, false},
        {"-inf texture coordinate", false, [](bytes& b) { qfgun::patch_f32(b, v1_float(0, 7), -inf_f); }, false},
        {"NaN muzzle", false, [](bytes& b) { qfgun::patch_f32(b, 28, nan_f); }, false},
        {"v2 unchanged", true, [](bytes&) {}, true},
        {"v2 extra byte", true, [](bytes& b) { b.push_back(0); }, false},
        {"v2 short header", true, [](bytes& b) { b.resize(27); }, false},
        {"v2 part 0.5", true, [](bytes& b) { qfgun::patch_f32(b, v2_float(0, 9), 0.5f); }, false},
        {"v2 part 3", true, [](bytes& b) { qfgun::patch_f32(b, v2_float(0, 9), 3.0f); }, false},
        {"v2 part -0 is the body", true, [](bytes& b) { qfgun::patch_f32(b, v2_float(0, 9), -0.0f); }, true},
        {"v2 part NaN", true, [](bytes& b) { qfgun::patch_f32(b, v2_float(0, 9), nan_f); }, false},
        {"v2 colour 1.0001", true, [](bytes& b) { qfgun::patch_f32(b, v2_float(1, 6), 1.0001f); }, false},
        {"v2 colour -0.0001", true, [](bytes& b) { qfgun::patch_f32(b, v2_float(1, 8), -0.0001f); }, false},
        {"v2 colour NaN", true, [](bytes& b) { qfgun::patch_f32(b, v2_float(2, 7), nan_f); }, false},
        {"v2 colours 0 and 1", true,
         [](bytes& b) { qfgun::patch_f32(b, v2_float(0, 6), 0.0f), qfgun::patch_f32(b, v2_float(0, 7), 1.0f); },
         true},
        {"v2 inf muzzle", true, [](bytes& b) { qfgun::patch_f32(b, 24, inf_f); }, false},
        {"v2 index nv", true, [](bytes& b) { qfgun::patch_u32(b, 28 + 120, 3); }, false},
        {"v2 magic of v1", true, [](bytes& b) { b[7] = '1'; }, false},
    };
    for (const Case& c : cases) {
        bytes b = c.v2 ? minimal_v2() : minimal_v1();
        c.change(b);
        // An exact-size copy, so the sanitizer sees any read past the end.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[b.size() ? b.size() : 1]);
        // An empty vector may return a null pointer, which memcpy must not be given even for zero
        // bytes. The buffer then still has one byte, but the parser is told the size is 0.
        if (!b.empty())
            std::memcpy(exact.get(), b.data(), b.size());
        qgun_mesh m{};
        // Both minimal files have a width of 1, so 77 can survive only if the parser left the mesh
        // unwritten.
        m.width = 77;
        bool got = qgun_parse(exact.get(), b.size(), &m);
        EXPECT_EQ(got, c.ok) << c.what;
        if (!got) {
            EXPECT_EQ(m.width, 77u) << c.what << ": a refused file must leave the mesh alone";
        }
    }
}

// Both files sit exactly on a limit and must be accepted; the values one past it are among the
// refused files above.
TEST(GunParse, LimitFiles)
{
    std::vector<qfgun::vertex2> v(qgun_max_vertices, qfgun::vertex2{0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0.5f, 0});
    std::vector<uint32_t> idx(qgun_max_indices);
    // Wraps at the vertex count, so every index is valid: the last one, 299999, becomes 99999.
    for (uint32_t i = 0; i < idx.size(); ++i)
        idx[i] = i % qgun_max_vertices;
    bytes big = qfgun::encode_v2(v, idx, {0, 0, -0.1f});
    // 28 + 100000 * 40 + 300000 * 4 = 5200028 bytes.
    EXPECT_EQ(big.size(), 5200028u);
    EXPECT_TRUE(parses(big));

    // A height of 1 tests the largest width with only 8192 bytes of texels.
    bytes wide = qfgun::encode_v1({{0, 0, 0, 0, 0, 1, 0, 0}, {1, 0, 0, 0, 0, 1, 1, 0}, {0, 1, 0, 0, 0, 1, 0, 1}},
                                  {0, 1, 2}, 2048, 1, bytes(4 * 2048, 200), {0, 0, -0.2f});
    EXPECT_TRUE(parses(wide));
}

TEST(GunInit, MissingAndRefusedFilesLeaveNoModel)
{
    TempDir t;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(qgun_init((t.dir / "models/none.qfgun").string().c_str()));
    bytes bad = minimal_v1();
    // One byte more than the counts call for, which is the 149 against 148 in the expected log.
    bad.push_back(1);
    EXPECT_FALSE(qgun_init(t.put("bad.qfgun", bad).c_str()));
    std::string log = testing::internal::GetCapturedStderr();
    const std::string none = (t.dir / "models/none.qfgun").string();
    // Each failure prints its reason first and then a closing line. That second line tells a file
    // that could not be opened, "missing model", from one that was read and refused, "model
    // initialization failed".
    EXPECT_EQ(log, "[GUN] " + none + ": there is no such file\n[GUN] missing model: " + none + "\n[GUN] " +
                       (t.dir / "bad.qfgun").string() + ": 149 bytes, where its counts give 148\n" +
                       "[GUN] model initialization failed\n");
    EXPECT_FALSE(qgun_loaded());
}

// A model file that cannot be opened is a missing model, whatever stands by
// its name: the line before the failure names the file and why.
TEST(GunInit, RefusalsNameTheFileAndTheReason)
{
    TempDir t;
    fs::create_directory(t.dir / "folder.qfgun");
    ASSERT_EQ(::mkfifo((t.dir / "pipe.qfgun").c_str(), 0644), 0);  // opening it would wait for a writer
    // Both names exist on disk, so a bare test for existence would let them through.
    for (const char* name : {"folder.qfgun", "pipe.qfgun"}) {
        const std::string path = (t.dir / name).string();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(qgun_init(path.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[GUN] " + path + ": not a file\n[GUN] missing model: " + path + "\n");
    }
    EXPECT_FALSE(qgun_loaded());
}

TEST(GunParse, RefusalsSayWhy)
{
    struct Case {
        bool v2;
        std::function<void(bytes&)> change;
        const char* why;
    };
    // A change often breaks more than one rule, so the expected text also fixes the order of the
    // checks. A vertex count of 100001 no longer fits the file size either, but the limit has to
    // be reported; only counts within their limits reach the comparison with the size.
    const Case cases[] = {
        {false, [](bytes& b) { b.resize(5); }, "5 bytes, shorter than the name of its format"},
        {false, [](bytes& b) { b[7] = '3'; }, "no QFGUN001 or QFGUN002 at its start"},
        {false, [](bytes& b) { b.resize(30); }, "30 bytes, shorter than its 36-byte header"},
        {false, [](bytes& b) { qfgun::patch_u32(b, 8, 100001); }, "100001 vertices, not 1 to 100000"},
        {false, [](bytes& b) { qfgun::patch_u32(b, 12, 4); }, "4 indices, not a multiple of 3 from 3 to 300000"},
        {false, [](bytes& b) { qfgun::patch_u32(b, 16, 2049); }, "a texture of 2049 x 1 texels, not 1 to 2048 each way"},
        {false, [](bytes& b) { b.pop_back(); }, "147 bytes, where its counts give 148"},
        {false, [](bytes& b) { qfgun::patch_f32(b, v1_float(2, 4), inf_f); }, "vertex 2 holds a number that is not finite"},
        {false, [](bytes& b) { qfgun::patch_u32(b, 36 + 96 + 8, 3); }, "index 2 is 3, not below the 3 vertices"},
        {false, [](bytes& b) { qfgun::patch_f32(b, 28, nan_f); }, "its muzzle point is not finite"},
        {true, [](bytes& b) { qfgun::patch_f32(b, v2_float(0, 9), 0.5f); }, "vertex 0 is of part 0.5, not 0, 1 or 2"},
        {true, [](bytes& b) { qfgun::patch_f32(b, v2_float(1, 6), 1.5f); }, "vertex 1 has a colour of 1.5, not 0 to 1"},
    };
    for (const Case& c : cases) {
        bytes b = c.v2 ? minimal_v2() : minimal_v1();
        c.change(b);
        qgun_mesh m{};
        std::string why;
        EXPECT_FALSE(qgun_parse(b.data(), b.size(), &m, &why)) << c.why;
        // The whole text is compared, so rewording a reason in the parser means changing it here.
        EXPECT_EQ(why, c.why);
    }
}
