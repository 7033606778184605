# Runs the skin tool twice into fresh folders and requires every output of both runs to
# equal, byte for byte, each other and the archive the build embedded.
# cmake -DBUILDER=... -DSOURCE=... -DFONT=... -DBUILT=... -DWORK=... -P SkinBuilderRepeatable.cmake
file(REMOVE_RECURSE "${WORK}")
foreach(run a b)
  execute_process(COMMAND "${BUILDER}" "${SOURCE}" "${FONT}" "${WORK}/${run}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "SkinBuilder run ${run} failed: ${rc}")
  endif()
endforeach()

file(GLOB_RECURSE outputs RELATIVE "${WORK}/a" "${WORK}/a/*")
list(LENGTH outputs count)
if(count LESS 22)
  message(FATAL_ERROR "only ${count} outputs: ${outputs}")
endif()
foreach(output IN LISTS outputs)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/a/${output}" "${WORK}/b/${output}"
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${output} differs between two runs")
  endif()
endforeach()
foreach(output Tessaro.dat EmbeddedSkinArchive.cpp)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/a/${output}" "${BUILT}/${output}"
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${output} differs from the build's")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
