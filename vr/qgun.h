// The gun model drawn in the player's hand: its two file formats, its GL
// objects and its muzzle, where the aim ray and the laser start.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One vertex as the shader takes it: position, normal, texture coordinates,
// linear colour, part (0 body, 1 trigger, 2 slide); 48 bytes.
struct qgun_vertex {
    float position[3];
    float normal[3];
    float uv[2];
    float colour[3];
    float part;
};
static_assert(sizeof(qgun_vertex) == 48);

struct qgun_mesh {
    std::vector<qgun_vertex> vertices;
    std::vector<uint32_t> indices;
    uint32_t width, height;
    std::vector<uint8_t> texels;  // RGBA, sRGB-coded, first row first
    float muzzle[3];
    bool articulated;  // "QFGUN002": slide and trigger move on their own
};

constexpr uint32_t qgun_max_vertices = 100000;
constexpr uint32_t qgun_max_indices = 300000;
constexpr uint32_t qgun_max_texture = 2048;

// Decodes and validates a whole model file held in memory; false for any
// file the loader must refuse, with the reason in *why when given. Never
// reads outside [data, data + size).
bool qgun_parse(const uint8_t* data, size_t size, qgun_mesh* out, std::string* why = nullptr);
float qgun_srgb_to_linear(float c);

bool qgun_init(const char* path);
void qgun_draw(const float view[16], const float projection[16], const float position[3],
               const float orientation[4], float recoil, float trigger);
// The muzzle in the rest pose (no recoil) at the given gun pose.
void qgun_muzzle(float out[3], const float position[3], const float orientation[4]);
bool qgun_loaded();
void qgun_shutdown();
