# Guest programs for the 68020 and their translation into a static library.
#
# qf_m68k_image(<name> SOURCES <.s/.c files> [CFLAGS <flags>] [LDSCRIPT <file>])
#   assembles/compiles with Debian's m68k cross tools (-m68020), links at the
#   board's addresses and writes, under ${CMAKE_CURRENT_BINARY_DIR}/m68k/<name>/:
#   <name>.img (4 MiB, 0xFF fill), <name>.entries (its code symbols) and
#   <name>_syms.h (constexpr addresses of all symbols). CVARIANTS entries
#   "file.c,flags..." compile a C file once more with their own flags.
# qf_add_m68k_program(TARGET <lib> IMAGE <file> | LANES <dir> PROFILE <file>
#                     [ENTRIES <files>] UNITS <n> [PIECE_INSNS <n>] [DEPENDS <files>])
#   translates with m68k_xlat and builds the generated units into <lib>;
#   PIECE_INSNS N emits a routine of more than N instructions as pieces of
#   about N, at most N + 2 x (N / 8) each, where the cuts move to clean places
#   (the translator's default otherwise).
include_guard(GLOBAL)

find_program(QF_M68K_GCC m68k-linux-gnu-gcc)
find_program(QF_M68K_AS m68k-linux-gnu-as)
find_program(QF_M68K_OBJCOPY m68k-linux-gnu-objcopy)
find_program(QF_M68K_NM m68k-linux-gnu-nm)

function(qf_m68k_image name)
  cmake_parse_arguments(A "" "LDSCRIPT" "SOURCES;CFLAGS;CVARIANTS" ${ARGN})
  if(NOT A_LDSCRIPT)
    set(A_LDSCRIPT ${CMAKE_SOURCE_DIR}/testrom/m68k/link.ld)
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/m68k/${name})
  file(MAKE_DIRECTORY ${dir})
  set(objs)
  set(i 0)
  foreach(src ${A_SOURCES})
    get_filename_component(base ${src} NAME_WE)
    get_filename_component(ext ${src} EXT)
    set(obj ${dir}/${i}_${base}.o)
    math(EXPR i "${i} + 1")
    if(ext STREQUAL ".s")
      add_custom_command(OUTPUT ${obj}
        COMMAND ${QF_M68K_AS} -m68020 -I ${CMAKE_SOURCE_DIR}/testrom/m68k -o ${obj} ${src}
        DEPENDS ${src} ${CMAKE_SOURCE_DIR}/testrom/m68k/case.inc ${CMAKE_SOURCE_DIR}/testrom/m68k/dsp_upload.inc VERBATIM)
    else()
      add_custom_command(OUTPUT ${obj}
        COMMAND ${QF_M68K_GCC} -m68020 -ffreestanding -fno-builtin -nostdlib -fno-pic -fno-pie
                -fno-asynchronous-unwind-tables -fno-stack-protector -Wall -Werror ${A_CFLAGS} -c -o ${obj} ${src}
        DEPENDS ${src} VERBATIM)
    endif()
    list(APPEND objs ${obj})
  endforeach()
  # CVARIANTS: "file.c,flag,flag..." compiles one C file once more with its own flags.
  foreach(var ${A_CVARIANTS})
    string(REPLACE "," ";" parts "${var}")
    list(POP_FRONT parts src)
    get_filename_component(base ${src} NAME_WE)
    set(obj ${dir}/${i}_${base}.o)
    math(EXPR i "${i} + 1")
    add_custom_command(OUTPUT ${obj}
      COMMAND ${QF_M68K_GCC} -m68020 -ffreestanding -fno-builtin -nostdlib -fno-pic -fno-pie
              -fno-asynchronous-unwind-tables -fno-stack-protector -Wall -Werror ${parts} -c -o ${obj} ${src}
      DEPENDS ${src} VERBATIM)
    list(APPEND objs ${obj})
  endforeach()
  set(elf ${dir}/${name}.elf)
  add_custom_command(OUTPUT ${elf}
    COMMAND ${QF_M68K_GCC} -m68020 -nostdlib -static -no-pie -Wl,--no-warn-rwx-segments -Wl,-z,noexecstack -Wl,--build-id=none -T ${A_LDSCRIPT} -o ${elf} ${objs} -lgcc
    DEPENDS ${objs} ${A_LDSCRIPT} VERBATIM)
  add_custom_command(OUTPUT ${dir}/${name}.img
    COMMAND ${QF_M68K_OBJCOPY} -O binary --gap-fill 0xFF --pad-to 0x400000 ${elf} ${dir}/${name}.img
    DEPENDS ${elf} VERBATIM)
  add_custom_command(OUTPUT ${dir}/${name}.nm
    COMMAND ${QF_M68K_NM} ${elf} > ${dir}/${name}.nm
    DEPENDS ${elf})
  add_custom_command(OUTPUT ${dir}/${name}.entries ${dir}/${name}_syms.h
    COMMAND m68k_xlat syms --nm ${dir}/${name}.nm --entries ${dir}/${name}.entries --header ${dir}/${name}_syms.h
    DEPENDS ${dir}/${name}.nm m68k_xlat VERBATIM)
endfunction()

function(qf_add_m68k_program)
  cmake_parse_arguments(A "" "TARGET;IMAGE;LANES;PROFILE;UNITS;PIECE_INSNS" "ENTRIES;DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${A_TARGET}_gen)
  file(MAKE_DIRECTORY ${out})
  set(gen ${out}/xl_decls.h ${out}/xl_dispatch.cpp ${out}/xl_side.cpp ${out}/xl_ident.cpp)
  foreach(u RANGE 1 ${A_UNITS})
    if(u LESS 10)
      list(APPEND gen ${out}/xl_unit_0${u}.cpp)
    else()
      list(APPEND gen ${out}/xl_unit_${u}.cpp)
    endif()
  endforeach()
  if(A_IMAGE)
    set(input --image ${A_IMAGE})
    set(deps ${A_IMAGE})
  else()
    set(input --lanes ${A_LANES})
    set(deps ${A_DEPENDS})
  endif()
  set(ent)
  foreach(e ${A_ENTRIES})
    list(APPEND ent --entries ${e})
  endforeach()
  if(DEFINED A_PIECE_INSNS)
    list(APPEND ent --piece-insns ${A_PIECE_INSNS})
  endif()
  add_custom_command(OUTPUT ${gen} ${out}/xl_manifest.txt
    COMMAND m68k_xlat translate ${input} --profile ${A_PROFILE} ${ent} --units ${A_UNITS} --out ${out}
    DEPENDS m68k_xlat ${deps} ${A_PROFILE} ${A_ENTRIES} ${A_DEPENDS} VERBATIM)
  add_library(${A_TARGET} STATIC ${gen})
  target_include_directories(${A_TARGET} PRIVATE ${out})
  target_link_libraries(${A_TARGET} PRIVATE qf_warnings)
  if(MSVC)
    target_compile_options(${A_TARGET} PRIVATE /bigobj)
  else()
    target_compile_options(${A_TARGET} PRIVATE -g0)
  endif()
endfunction()
