// Assembles a sound MCU source file into a 524,288-byte program ROM image.
//   m377asm SOURCE IMAGE
#include <cstdio>
#include <fstream>
#include <sstream>

#include "sound/m377_asm.h"

// Reads the whole source into memory, assembles it in one call and writes the image. The output
// file is opened, and so truncated, only after assembly has succeeded. Exit code 2 means wrong
// arguments, 1 a file or assembly error.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: m377asm SOURCE IMAGE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "m377asm: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    m377_asm_result r = m377_assemble(ss.str());
    if (!r.ok) {
        // The first five characters of the error text are dropped and the source path is printed
        // instead.
        std::fprintf(stderr, "%s:%s\n", argv[1], r.error.c_str() + 5);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(r.image.data()), static_cast<std::streamsize>(r.image.size()));
    if (!out) {
        std::fprintf(stderr, "m377asm: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
