// Writes the project's own synthetic ROM set: every file of the game's ROM
// table at its exact size, and optionally a MAME-format zip of them. Nothing
// in it comes from the original game; the bytes are our own programs and data
// given on the command line, or deterministic patterns.
#include "board/hx40_game.h"
#include "board/platform/plat.h"
#include "testrom/make_roms/zipw.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const k_usage =
    "usage: qf_make_roms OUTDIR [--program FILE] [--file NAME=PATH]... [--zip PATH]\n"
    "                    [--method stored|deflated|mixed]\n"
    "  OUTDIR              folder for the ROM files (created when absent)\n"
    "  --program FILE      the 4 MiB 68020 program image, split into the four byte lanes;\n"
    "                      a shorter image is padded with 0xFF (erased EPROM)\n"
    "  --file NAME=PATH    content for the ROM NAME, padded with 0xFF to its size\n"
    "  --zip PATH          also write a zip of the set, members named as in the game's zip\n"
    "  --method M          zip members stored, deflated, or mixed (even rows deflated)\n"
    "Without --program the image holds SP 0x00E40000, PC 0x000110D0, the level-4\n"
    "autovector 0x000090C8 and a fixed pattern; other ROMs without --file hold\n"
    "pseudo-random bytes seeded by their names.\n";

// The program loader's lanes: lane l holds the guest bytes 4i + l.
const char* const k_lanes[4] = {"qv2verb.4", "qv2verb.3", "qv2verb.2", "qv2verb.1"};
// Must equal the size of the four lane rows in the ROM table; main checks this before it writes
// anything.
constexpr uint32_t k_lane_size = 0x100000;
constexpr uint32_t k_image_size = 4 * k_lane_size;
// Rows of k_roms. The table is linked alone, without the descriptor, so this
// tool needs none of the game's programs.
constexpr uint32_t k_rom_count = 31;

enum class zip_method { stored, deflated, mixed };

// By the time an entry is stored, parse has made sure that the name is a row of the ROM table and
// not a program lane.
struct given_file {
    std::string name;
    std::string path;
};

// The plain pointers refer to the argv strings and own nothing. The method matters only when a zip
// path is given.
struct options {
    const char* out_dir = nullptr;
    const char* program = nullptr;
    const char* zip = nullptr;
    zip_method method = zip_method::deflated;
    std::vector<given_file> files;
};

// Compares the exact name on disk, not the name used in the zip. The result points into the table
// itself, or is null when no row matches.
const hx40_rom* find_row(const char* name)
{
    for (uint32_t i = 0; i < k_rom_count; i++)
        if (std::strcmp(k_roms[i].disk_name, name) == 0)
            return &k_roms[i];
    return nullptr;
}

// The index doubles as the byte offset within each group of four image bytes, so the order of
// k_lanes decides how the image is split. A name that is no lane gives -1.
int lane_of(const char* name)
{
    for (int l = 0; l < 4; l++)
        if (std::strcmp(k_lanes[l], name) == 0)
            return l;
    return -1;
}

// Reads at most `limit` bytes; a longer file is an error.
bool read_file(const char* path, uint64_t limit, std::vector<uint8_t>* out)
{
    int64_t size = plat_file_size(path);
    // A negative size skips the open, so both failures end in the one error message below.
    FILE* f = size >= 0 ? plat_fopen(path, "rb") : nullptr;
    if (!f) {
        std::fprintf(stderr, "qf_make_roms: cannot read %s\n", path);
        return false;
    }
    // Checked before the resize, so an oversized file is refused without allocating memory for it.
    if (uint64_t(size) > limit) {
        std::fclose(f);
        std::fprintf(stderr, "qf_make_roms: %s is %lld bytes, more than the %llu that fit\n", path,
                     static_cast<long long>(size), static_cast<unsigned long long>(limit));
        return false;
    }
    out->resize(size_t(size));
    // An empty file skips the read and still succeeds with an empty buffer, which the callers then
    // pad to full size.
    size_t got = out->empty() ? 0 : std::fread(out->data(), 1, out->size(), f);
    std::fclose(f);
    if (got != out->size()) {
        std::fprintf(stderr, "qf_make_roms: cannot read %s\n", path);
        return false;
    }
    return true;
}

bool write_file(const std::string& path, const uint8_t* data, size_t n)
{
    FILE* f = plat_fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(data, 1, n, f) == n;
    // Buffered data may reach the disk only at the close, so a failing fclose counts as a failed
    // write.
    if (f && std::fclose(f) != 0)
        ok = false;
    if (!ok)
        std::fprintf(stderr, "qf_make_roms: cannot write %s\n", path.c_str());
    return ok;
}

// splitmix64 seeded with the FNV-1a hash of the ROM's name: every file gets
// its own stream, the same on every run and every platform.
void fill_pseudo_random(const char* name, std::vector<uint8_t>& buf)
{
    uint64_t s = 0xCBF29CE484222325u;
    for (const char* c = name; *c; c++)
        s = (s ^ uint8_t(*c)) * 0x100000001B3u;
    // Each 64-bit value yields eight bytes, lowest first, taken by shifts so that the host's byte
    // order has no effect. The inner bound cuts the last group short when the size is not a
    // multiple of 8.
    for (size_t i = 0; i < buf.size(); i += 8) {
        s += 0x9E3779B97F4A7C15u;
        // The mixing works on a copy; s itself advances only by the constant above.
        uint64_t z = s;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        z ^= z >> 31;
        for (size_t b = 0; b < 8 && i + b < buf.size(); b++)
            buf[i + b] = uint8_t(z >> (8 * b));
    }
}

// Stores v with its highest byte first, the 68020's order: 0x000110D0 becomes 00 01 10 D0. The
// image must already hold at + 4 bytes.
void put_long(std::vector<uint8_t>& img, uint32_t at, uint32_t v)
{
    for (int b = 0; b < 4; b++)
        img[at + b] = uint8_t(v >> (24 - 8 * b));
}

bool program_image(const options& o, std::vector<uint8_t>* img)
{
    if (o.program) {
        if (!read_file(o.program, k_image_size, img))
            return false;
        // Only the bytes added by the resize become 0xFF; a full-size image stays as read.
        img->resize(k_image_size, 0xFF);
        return true;
    }
    img->resize(k_image_size);
    // Each byte is seven times its long word's index plus its lane, cut to 8 bits: address 9 gives
    // 2 * 7 + 1 = 15. Neighbouring lanes therefore differ.
    for (uint32_t a = 0; a < k_image_size; a++)
        (*img)[a] = uint8_t((a / 4) * 7 + a % 4);
    // The vectors go in after the pattern, which would otherwise overwrite them. Offset 0x70 is
    // vector 28 (24 + level 4) times 4 bytes.
    put_long(*img, 0x00, 0x00E40000);
    put_long(*img, 0x04, 0x000110D0);
    put_long(*img, 0x70, 0x000090C8);
    return true;
}

bool parse(int argc, char** argv, options* o)
{
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        // An option that needs a value but comes last fails its own test and falls through to the
        // "unknown or incomplete" message.
        const bool has_value = i + 1 < argc;
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            std::fputs(k_usage, stdout);
            std::exit(0);
        } else if (std::strcmp(a, "--program") == 0 && has_value) {
            o->program = argv[++i];
        } else if (std::strcmp(a, "--zip") == 0 && has_value) {
            o->zip = argv[++i];
        } else if (std::strcmp(a, "--method") == 0 && has_value) {
            const char* m = argv[++i];
            if (std::strcmp(m, "stored") == 0)
                o->method = zip_method::stored;
            else if (std::strcmp(m, "deflated") == 0)
                o->method = zip_method::deflated;
            else if (std::strcmp(m, "mixed") == 0)
                o->method = zip_method::mixed;
            else {
                std::fprintf(stderr, "qf_make_roms: unknown --method %s\n", m);
                return false;
            }
        } else if (std::strcmp(a, "--file") == 0 && has_value) {
            const char* spec = argv[++i];
            // Splits at the first equals sign, so the path may contain more of them but the name
            // may not. An empty name or an empty path is refused.
            const char* eq = std::strchr(spec, '=');
            if (!eq || eq == spec || !eq[1]) {
                std::fprintf(stderr, "qf_make_roms: --file wants NAME=PATH, not %s\n", spec);
                return false;
            }
            given_file g{std::string(spec, size_t(eq - spec)), std::string(eq + 1)};
            // Checking the name here makes a misspelt one fail before any output is written.
            if (!find_row(g.name.c_str())) {
                std::fprintf(stderr, "qf_make_roms: %s is not a ROM of this game\n", g.name.c_str());
                return false;
            }
            // A lane is always cut from the image, so a file given for one would be ignored
            // without this error.
            if (lane_of(g.name.c_str()) >= 0) {
                std::fprintf(stderr, "qf_make_roms: %s is a program lane; give the image with --program\n",
                             g.name.c_str());
                return false;
            }
            o->files.push_back(g);
        } else if (a[0] == '-' && a[1] == '-') {
            std::fprintf(stderr, "qf_make_roms: unknown or incomplete option %s\n", a);
            return false;
        } else if (!o->out_dir) {
            o->out_dir = a;
        } else {
            std::fprintf(stderr, "qf_make_roms: one output folder only (%s and %s)\n", o->out_dir, a);
            return false;
        }
    }
    if (!o->out_dir) {
        std::fprintf(stderr, "qf_make_roms: no output folder given\n");
        return false;
    }
    return true;
}

// Picks the source in a fixed order: a lane of the image, then a file from the command line, then
// the pseudo-random fill. On success the buffer holds exactly row.size bytes.
bool rom_content(const options& o, const std::vector<uint8_t>& image, const hx40_rom& row,
                 std::vector<uint8_t>* out)
{
    const int lane = lane_of(row.disk_name);
    if (lane >= 0) {
        out->resize(row.size);
        // Byte i of a lane is image byte 4i + lane, so i = 2 in lane 1 reads image byte 9. The
        // 64-bit product keeps the bound from wrapping.
        for (uint32_t i = 0; i < row.size && 4 * uint64_t(i) + 3 < image.size(); i++)
            (*out)[i] = image[4 * i + uint32_t(lane)];
        return true;
    }
    // Searched from the back, so the last --file given for a name wins.
    for (auto it = o.files.rbegin(); it != o.files.rend(); ++it) {
        if (it->name == row.disk_name) {
            if (!read_file(it->path.c_str(), row.size, out))
                return false;
            out->resize(row.size, 0xFF);
            return true;
        }
    }
    out->resize(row.size);
    fill_pseudo_random(row.disk_name, *out);
    return true;
}

} // namespace

// Returns 2 for a bad command line and 1 for a failure during the work. A failure midway leaves
// the files already written in place.
int main(int argc, char** argv)
{
    options o;
    if (!parse(argc, argv, &o)) {
        std::fputs(k_usage, stderr);
        return 2;
    }
    for (uint32_t l = 0; l < 4; l++) {
        const hx40_rom* row = find_row(k_lanes[l]);
        if (!row || row->size != k_lane_size) {
            std::fprintf(stderr, "qf_make_roms: the ROM table has no 1 MiB lane %s\n", k_lanes[l]);
            return 1;
        }
    }
    std::vector<uint8_t> image;
    // Built before the folder is created, so an unreadable or oversized program file leaves no
    // output behind.
    if (!program_image(o, &image))
        return 1;
    if (plat_mkdir(o.out_dir) < 0) {
        std::fprintf(stderr, "qf_make_roms: cannot create %s\n", o.out_dir);
        return 1;
    }
    std::vector<zipw_entry> entries;
    uint64_t total = 0;
    for (uint32_t i = 0; i < k_rom_count; i++) {
        const hx40_rom& row = k_roms[i];
        std::vector<uint8_t> data;
        if (!rom_content(o, image, row, &data))
            return 1;
        if (!write_file(std::string(o.out_dir) + "/" + row.disk_name, data.data(), data.size()))
            return 1;
        total += data.size();
        if (o.zip) {
            // In mixed mode the table's row number decides: rows 0, 2, 4 are deflated, rows 1, 3,
            // 5 are stored.
            const bool deflate = o.method == zip_method::deflated || (o.method == zip_method::mixed && i % 2 == 0);
            zipw_entry e;
            // Rows without a separate zip name use their name on disk.
            if (!zipw_entry_of(row.zip_name ? row.zip_name : row.disk_name, data.data(), data.size(), deflate,
                               &e)) {
                std::fprintf(stderr, "qf_make_roms: cannot compress %s\n", row.disk_name);
                return 1;
            }
            entries.push_back(std::move(e));
        }
    }
    std::printf("qf_make_roms: %u files, %llu bytes in %s\n", unsigned(k_rom_count),
                static_cast<unsigned long long>(total), o.out_dir);
    if (o.zip) {
        // The archive is assembled in memory, and only after every ROM file has been written to
        // the folder.
        std::vector<uint8_t> z = zipw_build(entries, std::string());
        if (!write_file(o.zip, z.data(), z.size()))
            return 1;
        std::printf("qf_make_roms: %s, %llu bytes\n", o.zip, static_cast<unsigned long long>(z.size()));
    }
    return 0;
}
