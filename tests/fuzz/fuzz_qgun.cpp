// Feeds arbitrary bytes to the gun-model decoder as a whole file.
#include "vr/qgun.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qgun_mesh mesh{};
    if (qgun_parse(data, size, &mesh) && (mesh.indices.empty() || mesh.vertices.empty()))
        __builtin_trap();
    return 0;
}
