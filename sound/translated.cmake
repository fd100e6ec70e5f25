# The translated sound program. With QF_ROMSET_DIR naming a folder that holds
# the game's "qv1data.8k", the build translates that program; without it, the
# stand-in program of testrom/m377. Extra entry points for computed jumps can
# be listed in QF_M377_SEEDS ("ADDR W" lines).
set(QF_ROMSET_DIR "" CACHE PATH "Folder with the game's ROM files (translated at build time)")
set(QF_M377_SEEDS "" CACHE FILEPATH "Extra entry points for the sound program translator")
set(QF_M377_STANDIN_IMAGE ${CMAKE_BINARY_DIR}/testrom/m377/qv1data.8k)
set(_m377_gen ${CMAKE_CURRENT_BINARY_DIR}/snd_translated.cpp)
set(_m377_args)
if(QF_M377_SEEDS)
  list(APPEND _m377_args --seeds ${QF_M377_SEEDS})
endif()
if(QF_ROMSET_DIR AND EXISTS ${QF_ROMSET_DIR}/qv1data.8k)
  set(QF_M377_IMAGE ${QF_ROMSET_DIR}/qv1data.8k)
  set(_m377_deps ${QF_M377_IMAGE})
else()
  if(QF_ROMSET_DIR)
    message(WARNING "QF_ROMSET_DIR has no qv1data.8k; translating the stand-in sound program")
  endif()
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
