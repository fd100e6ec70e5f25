# Writes the Windows package: cmake -DSTAGE=... -DZIP=... -DEXE=... -DDLLS=...
#   -DMODELS=... -DROMS=... -DCMD=... -DTEXT=... -DDOCS=... [-DSTRIP=...] -P qf_package.cmake
# STAGE is emptied and filled with the program, the DLLs it loads, models\,
# roms\ (only when ROMS names a folder), "Play Desktop.cmd", README.txt and
# docs\ with the documents in DOCS, which the program's messages point to;
# ZIP gets STAGE's contents at its top level.
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/models)
file(COPY ${EXE} ${DLLS} ${CMD} DESTINATION ${STAGE})
# The player gets the programs without their symbols and debug sections; the
# build folder keeps its unstripped program for crash reports.
if(STRIP)
  foreach(f ${EXE} ${DLLS})
    get_filename_component(name ${f} NAME)
    execute_process(COMMAND ${STRIP} --strip-all ${STAGE}/${name} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "could not strip ${STAGE}/${name}")
    endif()
  endforeach()
endif()
file(COPY ${TEXT} DESTINATION ${STAGE})
# With Windows' line ends, as README.txt has them.
file(MAKE_DIRECTORY ${STAGE}/docs)
foreach(doc ${DOCS})
  get_filename_component(name ${doc} NAME)
  file(READ ${doc} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${STAGE}/docs/${name} "${text}")
endforeach()
file(GLOB models ${MODELS}/*.qfgun)
file(COPY ${models} DESTINATION ${STAGE}/models)
if(ROMS)
  # The ROM files only, not the build's stamp and manifest.
  file(GLOB roms LIST_DIRECTORIES false ${ROMS}/*)
  list(FILTER roms EXCLUDE REGEX "/\\.(complete|synthetic)$")
  file(MAKE_DIRECTORY ${STAGE}/roms)
  file(COPY ${roms} DESTINATION ${STAGE}/roms)
endif()
file(GLOB_RECURSE entries RELATIVE ${STAGE} ${STAGE}/*)
file(REMOVE ${ZIP})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip ${entries}
                WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not write ${ZIP}")
endif()
