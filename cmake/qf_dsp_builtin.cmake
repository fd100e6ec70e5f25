# The DSP's built-in program that a build of the player's ROM set is given
# (QF_DSP_BUILTIN): checked when the build is configured, so that a wrong
# name or a wrong file is refused there, by name, and not deep in the build.
#   include(qf_dsp_builtin.cmake); qf_check_dsp_builtin(<path>)
#   cmake -DQF_DSP_BUILTIN=<path> -P qf_dsp_builtin.cmake    (the check alone)
function(qf_check_dsp_builtin path)
  set(what "the DSP's built-in program, a file of 4,096 big-endian words (8,192 bytes)")
  if(IS_DIRECTORY "${path}")
    message(FATAL_ERROR "QF_DSP_BUILTIN names ${path}, which is a folder: give it ${what}")
  endif()
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "QF_DSP_BUILTIN names ${path}, which does not exist: give it ${what}")
  endif()
  file(SIZE "${path}" size)
  if(NOT size EQUAL 8192)
    message(FATAL_ERROR "QF_DSP_BUILTIN names ${path}, which is ${size} bytes: give it ${what}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  qf_check_dsp_builtin("${QF_DSP_BUILTIN}")
endif()
