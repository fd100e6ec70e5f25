// The two gun-model file formats, decoded from bytes held in memory.
#include "vr/qgun.h"

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Puts the value together byte by byte, low byte first, so neither the host's byte order nor the
// alignment of p matters. The bytes 10 27 00 00 (hex) give 10000. The caller must have checked
// that four bytes are there.
uint32_t get_u32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Copies the bits unchanged, so NaN and infinity pass through; qgun_parse tests for them.
float get_f32(const uint8_t* p)
{
    uint32_t v = get_u32(p);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

#if defined(__GNUC__)
// Lets the compiler check the arguments against the format. The function's result is false in
// every case, so a caller can write the reason and return in one statement. Text beyond 159
// characters is cut.
__attribute__((format(printf, 2, 3)))
#endif
bool refuse(std::string* why, const char* fmt, ...)
{
    if (why) {
        char text[160];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        *why = text;
    }
    return false;
}

}  // namespace

// The sRGB decoding curve: a straight line near black, a power above it. 0.5 gives about 0.214.
float qgun_srgb_to_linear(float c)
{
    if (c <= 0.04045f)
        return c / 12.92f;
    return static_cast<float>(std::pow((static_cast<double>(c) + 0.055) / 1.055, 2.4));
}

// Each check proves the bytes that the next step reads. The result is built in a local mesh and
// moved out at the end, so a refused file leaves *out as it was.
bool qgun_parse(const uint8_t* data, size_t size, qgun_mesh* out, std::string* why)
{
    if (size < 8)
        return refuse(why, "%" PRIu64 " bytes, shorter than the name of its format", uint64_t(size));
    bool v2;
    if (std::memcmp(data, "QFGUN001", 8) == 0)
        v2 = false;
    else if (std::memcmp(data, "QFGUN002", 8) == 0)
        v2 = true;
    else
        return refuse(why, "no QFGUN001 or QFGUN002 at its start");
    // Name and two counts take 16 bytes and the muzzle 12; version 1 adds 8 for its texture size.
    const uint64_t header = v2 ? 28 : 36;
    if (size < header)
        return refuse(why, "%" PRIu64 " bytes, shorter than its %u-byte header", uint64_t(size), unsigned(header));
    uint32_t nv = get_u32(data + 8), ni = get_u32(data + 12);
    uint32_t w = v2 ? 1 : get_u32(data + 16), h = v2 ? 1 : get_u32(data + 20);
    const uint8_t* muzzle = data + (v2 ? 16 : 24);
    if (nv < 1 || nv > qgun_max_vertices)
        return refuse(why, "%u vertices, not 1 to %u", nv, qgun_max_vertices);
    if (ni < 1 || ni > qgun_max_indices || ni % 3 != 0)
        return refuse(why, "%u indices, not a multiple of 3 from 3 to %u", ni, qgun_max_indices);
    if (w < 1 || w > qgun_max_texture || h < 1 || h > qgun_max_texture)
        return refuse(why, "a texture of %u x %u texels, not 1 to %u each way", w, h, qgun_max_texture);
    const uint64_t stride = v2 ? 40 : 32;
    const uint64_t texel_bytes = v2 ? 0 : 4ull * w * h;
    // Computed in 64 bits from counts already within limits, so it cannot wrap. Three vertices and
    // three indices in version 2 give 28 + 120 + 12 = 160. Demanding an exact match lets the loops
    // below advance p without further bounds tests.
    const uint64_t want = header + stride * nv + 4ull * ni + texel_bytes;
    if (want != size)
        return refuse(why, "%" PRIu64 " bytes, where its counts give %" PRIu64, uint64_t(size), want);

    qgun_mesh m{};
    m.vertices.assign(nv, qgun_vertex{});
    const uint8_t* p = data + header;
    for (uint32_t k = 0; k < nv; ++k, p += stride) {
        float f[10];
        // Reads 8 floats for version 1 and 10 for version 2; the last two of f stay unset in
        // version 1 and are not used there.
        for (uint32_t j = 0; j < stride / 4; ++j) {
            f[j] = get_f32(p + 4 * j);
            if (!std::isfinite(f[j]))
                return refuse(why, "vertex %u holds a number that is not finite", k);
        }
        qgun_vertex& v = m.vertices[k];
        std::memcpy(v.position, f, 12);
        std::memcpy(v.normal, f + 3, 12);
        if (v2) {
            // -0.0 compares equal to 0.0 and counts as the body.
            if (f[9] != 0.0f && f[9] != 1.0f && f[9] != 2.0f)
                return refuse(why, "vertex %u is of part %g, not 0, 1 or 2", k, double(f[9]));
            for (int c = 0; c < 3; ++c) {
                if (!(f[6 + c] >= 0.0f && f[6 + c] <= 1.0f))
                    return refuse(why, "vertex %u has a colour of %g, not 0 to 1", k, double(f[6 + c]));
                v.colour[c] = qgun_srgb_to_linear(f[6 + c]);
            }
            // Stores -0.0 as plain 0.0.
            v.part = f[9] == 0.0f ? 0.0f : f[9];
        } else {
            v.uv[0] = f[6];
            v.uv[1] = f[7];
            v.colour[0] = v.colour[1] = v.colour[2] = 1.0f;
        }
    }
    m.indices.resize(ni);
    for (uint32_t i = 0; i < ni; ++i, p += 4) {
        m.indices[i] = get_u32(p);
        // An index past the end would make GL fetch outside the vertex buffer.
        if (m.indices[i] >= nv)
            return refuse(why, "index %u is %u, not below the %u vertices", i, m.indices[i], nv);
    }
    // Version 2 has only vertex colours, so one white texel leaves them unchanged under the
    // shader's multiplication. In version 1, p has by now reached the texels.
    if (v2)
        m.texels = {255, 255, 255, 255};
    else
        m.texels.assign(p, p + texel_bytes);
    m.width = w;
    m.height = h;
    for (int c = 0; c < 3; ++c) {
        m.muzzle[c] = get_f32(muzzle + 4 * c);
        if (!std::isfinite(m.muzzle[c]))
            return refuse(why, "its muzzle point is not finite");
    }
    m.articulated = v2;
    *out = std::move(m);
    return true;
}

