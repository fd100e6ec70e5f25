// Loads arbitrary bytes as the options file, saves what it read and loads the
// save again: every setting stays in its range, a save reads back as the very
// record it was written from, and bytes that were not read are kept.
#include "vr/qoptions.h"
#include "tests/fuzz/fuzz_scratch.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool same(const qoptions_record& a, const qoptions_record& b)
{
    return a.laser_enabled == b.laser_enabled && a.physical_crouch == b.physical_crouch &&
           a.left_handed == b.left_handed && a.gun_pitch == b.gun_pitch && a.world_scale == b.world_scale &&
           a.view_distance == b.view_distance && a.texture_filtering == b.texture_filtering &&
           a.resolution == b.resolution;
}

bool in_range(const qoptions_record& o)
{
    return o.laser_enabled <= 1 && o.physical_crouch <= 1 && o.left_handed <= 1 && o.texture_filtering <= 1 &&
           o.gun_pitch >= -60 && o.gun_pitch <= 60 && o.world_scale >= 25 && o.world_scale <= 400 &&
           o.view_distance >= 0 && o.view_distance <= 100 && o.resolution >= 0 && o.resolution < qresolution_count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string dir = fuzz_scratch_dir("qf_fuzz_options");
    static const std::string path = dir + "/quest-options.cfg";
    fuzz_write_file(path, data, size);
    qoptions_record first{}, again{};
    std::memset(&first, 0xEE, sizeof first);
    const bool read = qoptions_load(path.c_str(), &first);
    if (!in_range(first))
        __builtin_trap();
    if (!qoptions_save(path.c_str(), &first))
        __builtin_trap();
    // Bytes of which no line was read are kept aside whole by that save;
    // clearing them keeps every run at the first of the kept names.
    const std::string aside = path + ".not-read";
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (fuzz_read_file(aside) != (read || size == 0 ? fuzz_read_file(dir + "/none") : input))
        __builtin_trap();
    std::remove(aside.c_str());
    std::memset(&again, 0xEE, sizeof again);
    qoptions_load(path.c_str(), &again);
    if (!same(first, again) || fuzz_read_file(path + ".tmp") != fuzz_read_file(dir + "/none"))
        __builtin_trap();
    return 0;
}
