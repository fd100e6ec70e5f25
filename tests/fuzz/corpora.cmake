# Writes the fuzz corpora into OUT (see CMakeLists.txt): FILES lists
# "<corpus>=<file>" copies; the rest comes from our own programs.
file(REMOVE_RECURSE ${OUT})
foreach(c romzip romzip_file qgun replay eeprom options journal m68k_input m377_seeds c25_seeds)
  file(MAKE_DIRECTORY ${OUT}/${c})
endforeach()

foreach(entry ${FILES})
  string(REGEX MATCH "^[^=]*" corpus "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" path "${entry}")
  if(EXISTS ${path})
    get_filename_component(name ${path} NAME)
    file(COPY_FILE ${path} ${OUT}/${corpus}/${name})
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "fuzz corpora: ${ARGN} failed (${rc})")
  endif()
endfunction()

run(${ZIPS} ${OUT}/romzip)
run(${ZIPS} ${OUT}/romzip_file --placed)
run(${SEEDS} options ${OUT}/options)
run(${SEEDS} eeprom ${OUT}/eeprom)
run(${SEEDS} journal ${OUT}/journal)
run(${SEEDS} m377 ${M377} ${OUT}/m377_seeds)

# An autoplay session of the synthetic program, recorded the way a player's
# session is, in a folder of its own holding the synthetic ROM set.
set(play ${OUT}/../autoplay-run)
file(REMOVE_RECURSE ${play})
file(MAKE_DIRECTORY ${play})
file(COPY ${SYNTH} DESTINATION ${play})
get_filename_component(synth_name ${SYNTH} NAME)
run(${MAKE_ROMS} ${play}/roms)
foreach(seed 7 11)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env QF_SEED=${seed} SDL_VIDEODRIVER=dummy ASAN_OPTIONS=detect_leaks=0
                          ${play}/${synth_name} --headless --no-dialog --autoplay --frames 1200 --ppf 1600
                  WORKING_DIRECTORY ${play} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${play}/last-session.inputs)
    message(FATAL_ERROR "fuzz corpora: the autoplay session did not run (${rc})")
  endif()
  file(COPY_FILE ${play}/last-session.inputs ${OUT}/replay/autoplay-${seed}.inputs)
endforeach()
file(REMOVE_RECURSE ${play})
