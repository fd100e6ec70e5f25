// Encodes gun models in the two qfgun formats, field by field in
// little-endian order, for the model tool, the loader's tests and the fuzz
// seeds. Nothing here validates: tests need broken files too.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qfgun {

// Version 1 vertex: position, normal, u, v.
using vertex1 = std::array<float, 8>;
// Version 2 vertex: position, normal, sRGB colour, part (0 body, 1 trigger, 2 slide).
using vertex2 = std::array<float, 10>;

inline void put_u32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put_f32(std::vector<uint8_t>& out, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put_u32(out, v);
}
inline void patch_u32(std::vector<uint8_t>& file, size_t at, uint32_t v)
{
    for (size_t i = 0; i < 4; ++i)
        file.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
inline void patch_f32(std::vector<uint8_t>& file, size_t at, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    patch_u32(file, at, v);
}

// Field offsets, for tests that patch single fields.
constexpr size_t v1_header = 36, v1_vertex = 32;
constexpr size_t v2_header = 28, v2_vertex = 40;

// The vertex array and the index list, as both formats lay them out.
template <typename Vertex>
inline void put_mesh(std::vector<uint8_t>& out, const std::vector<Vertex>& vertices,
                     const std::vector<uint32_t>& indices)
{
    for (const auto& v : vertices)
        for (float f : v)
            put_f32(out, f);
    for (uint32_t i : indices)
        put_u32(out, i);
}

inline std::vector<uint8_t> encode_v1(const std::vector<vertex1>& vertices, const std::vector<uint32_t>& indices,
                                      uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba,
                                      const std::array<float, 3>& muzzle)
{
    std::vector<uint8_t> out{'Q', 'F', 'G', 'U', 'N', '0', '0', '1'};
    put_u32(out, static_cast<uint32_t>(vertices.size()));
    put_u32(out, static_cast<uint32_t>(indices.size()));
    put_u32(out, w);
    put_u32(out, h);
    for (float f : muzzle)
        put_f32(out, f);
    put_mesh(out, vertices, indices);
    out.insert(out.end(), rgba.begin(), rgba.end());
    return out;
}

inline std::vector<uint8_t> encode_v2(const std::vector<vertex2>& vertices, const std::vector<uint32_t>& indices,
                                      const std::array<float, 3>& muzzle)
{
    std::vector<uint8_t> out{'Q', 'F', 'G', 'U', 'N', '0', '0', '2'};
    put_u32(out, static_cast<uint32_t>(vertices.size()));
    put_u32(out, static_cast<uint32_t>(indices.size()));
    for (float f : muzzle)
        put_f32(out, f);
    put_mesh(out, vertices, indices);
    return out;
}

}  // namespace qfgun
