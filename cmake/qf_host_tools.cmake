# Build-time tools in a cross build. The translators, assemblers and ROM
# makers run on the build machine while the build runs, so a cross build
# drives a native build of this same source tree for them (its tools only)
# and imports them under their own names; everything that ships is built for
# the target. QF_HOST_TOOLS_DIR names the native build tree (made and kept
# up to date here; an existing Linux build of this source may be named).
#
# A native build writes the list of its tools to qf_host_tools.cmake in its
# tree; qf_host_tools builds them all.
include_guard(GLOBAL)

set(QF_HOST_TOOL_NAMES m68k_xlat m68k_romzip c25asm c25xlat m377asm m377xlat qfgun_make qf_make_waves
    qf_make_scene_roms qf_make_roms qf_dsp_capture c25_randgen xl_noise)

# Native side: called at the end of the top-level list.
function(qf_host_tools_export)
  set(body "")
  set(present)
  foreach(t ${QF_HOST_TOOL_NAMES})
    if(TARGET ${t})
      string(APPEND body "set(QF_HOST_TOOL_${t} \"$<TARGET_FILE:${t}>\")\n")
      list(APPEND present ${t})
    endif()
  endforeach()
  string(APPEND body "set(QF_HOST_TOOLS_PRESENT \"${present}\")\n")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/qf_host_tools.cmake CONTENT "${body}")
  add_custom_target(qf_host_tools DEPENDS ${present})
endfunction()

# Cross side: called before any subdirectory, so every "if(TARGET tool)" and
# every custom command sees the imported tools.
function(qf_host_tools_import)
  set(QF_HOST_TOOLS_DIR ${CMAKE_BINARY_DIR}/host-tools CACHE PATH "Native build tree for the build-time tools")
  set(args -G ${CMAKE_GENERATOR} -DCMAKE_BUILD_TYPE=Release -DQF_TESTS=ON)
  # The tools translate the same programs as the cross build.
  foreach(v QF_ROMSET_DIR QF_ROM_DIR QF_ROM_ZIP QF_ROM_ENTRIES QF_XL_UNITS QF_DSP_BUILTIN QF_DSP_UPLOAD
            QF_DSP_UPLOAD_DUMP QF_DSP_SEEDS QF_M377_SEEDS QF_DSP_CAPTURE_FRAMES)
    if(DEFINED ${v})
      list(APPEND args "-D${v}=${${v}}")
    endif()
  endforeach()
  # The native compilers, not the cross ones the environment may name.
  set(env ${CMAKE_COMMAND} -E env --unset=CC --unset=CXX --unset=CFLAGS --unset=CXXFLAGS --unset=LDFLAGS)
  execute_process(COMMAND ${env} ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${QF_HOST_TOOLS_DIR} ${args}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${QF_HOST_TOOLS_DIR}/qf_host_tools.cmake)
    message(FATAL_ERROR "The native build of the build-time tools in ${QF_HOST_TOOLS_DIR} did not configure:\n${out}")
  endif()
  include(${QF_HOST_TOOLS_DIR}/qf_host_tools.cmake)
  set(files)
  foreach(t ${QF_HOST_TOOLS_PRESENT})
    add_executable(${t} IMPORTED GLOBAL)
    set_target_properties(${t} PROPERTIES IMPORTED_LOCATION ${QF_HOST_TOOL_${t}})
    list(APPEND files ${QF_HOST_TOOL_${t}})
  endforeach()
  # Rebuilt at every build (a no-op when nothing changed); the tools are its
  # by-products, so every step that runs one waits for it.
  add_custom_target(qf_host_tools_build ALL
    COMMAND ${env} ${CMAKE_COMMAND} --build ${QF_HOST_TOOLS_DIR} --target qf_host_tools
    BYPRODUCTS ${files}
    COMMENT "Building the build-time tools natively in ${QF_HOST_TOOLS_DIR}"
    USES_TERMINAL VERBATIM)
endfunction()
