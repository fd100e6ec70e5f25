# The translated sound program. QF_ROMSET_DIR names the game's ROM set: a
# folder with the loose files (or with quellfir.zip), or the zip itself; the
# build then translates its "qv1data.8k" (taken out of a zip into the build
# tree). Without it, the build translates the stand-in program of
# testrom/m377. Extra entry points for computed jumps can be listed in
# QF_M377_SEEDS ("ADDR W" lines).
set(QF_ROMSET_DIR "" CACHE PATH "The game's ROM set: a folder of ROM files or quellfir.zip (translated at build time)")
set(QF_M377_SEEDS "" CACHE FILEPATH "Extra entry points for the sound program translator")
set(QF_M377_STANDIN_IMAGE ${CMAKE_BINARY_DIR}/testrom/m377/qv1data.8k)
set(_m377_gen ${CMAKE_CURRENT_BINARY_DIR}/snd_translated.cpp)
set(_m377_args)
if(QF_M377_SEEDS)
  list(APPEND _m377_args --seeds ${QF_M377_SEEDS})
endif()
set(_m377_rom "")
if(QF_ROMSET_DIR)
  set(_m377_zip "")
  if(IS_DIRECTORY ${QF_ROMSET_DIR} AND EXISTS ${QF_ROMSET_DIR}/qv1data.8k)
    set(_m377_rom ${QF_ROMSET_DIR}/qv1data.8k)
  elseif(IS_DIRECTORY ${QF_ROMSET_DIR} AND EXISTS ${QF_ROMSET_DIR}/quellfir.zip)
    set(_m377_zip ${QF_ROMSET_DIR}/quellfir.zip)
  elseif(EXISTS ${QF_ROMSET_DIR} AND NOT IS_DIRECTORY ${QF_ROMSET_DIR})
    set(_m377_zip ${QF_ROMSET_DIR})
  endif()
  if(_m377_zip)
    # Unpacked on every configure, replaced only when it changed, so the
    # translation reruns only for a new program.
    set(_m377_unzip ${CMAKE_CURRENT_BINARY_DIR}/romset-unpack)
    file(REMOVE_RECURSE ${_m377_unzip})
    file(ARCHIVE_EXTRACT INPUT ${_m377_zip} DESTINATION ${_m377_unzip} PATTERNS qv1data.8k)
    if(EXISTS ${_m377_unzip}/qv1data.8k)
      set(_m377_rom ${CMAKE_CURRENT_BINARY_DIR}/romset/qv1data.8k)
      file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/romset)
      file(COPY_FILE ${_m377_unzip}/qv1data.8k ${_m377_rom} ONLY_IF_DIFFERENT)
    endif()
    file(REMOVE_RECURSE ${_m377_unzip})
  endif()
  if(NOT _m377_rom)
    message(WARNING "QF_ROMSET_DIR (${QF_ROMSET_DIR}) holds no qv1data.8k; translating the stand-in sound program")
  endif()
endif()
if(_m377_rom)
  set(QF_M377_IMAGE ${_m377_rom})
  set(_m377_deps ${QF_M377_IMAGE})
else()
  set(QF_M377_IMAGE ${QF_M377_STANDIN_IMAGE})
  set(_m377_deps qf_m377_standin ${QF_M377_IMAGE})
endif()
add_custom_command(OUTPUT ${_m377_gen}
  COMMAND m377xlat ${QF_M377_IMAGE} ${_m377_gen} ${_m377_args}
  DEPENDS m377xlat ${_m377_deps} ${QF_M377_SEEDS}
  COMMENT "Translating the sound program"
  VERBATIM)
set(QF_SOUND_GENERATED ${_m377_gen})
set_source_files_properties(${_m377_gen} PROPERTIES GENERATED TRUE)
# The image translated, for the synthetic ROM set (which must hold the same
# program as the translation).
set_property(GLOBAL PROPERTY QF_M377_TRANSLATED_IMAGE ${QF_M377_IMAGE})
