# Script mode helper of the target package-zip (WindowsPackage.cmake): copies
# the files that MANIFEST lists into OUTPUT_DIR/NAME/, strips their symbols
# with STRIP (the toolchain's DLLs come with them), and zips that folder
# into OUTPUT_DIR/NAME.zip.
set(stage ${OUTPUT_DIR}/${NAME})
file(REMOVE_RECURSE ${stage} ${OUTPUT_DIR}/${NAME}.zip)
file(STRINGS ${MANIFEST} lines)
foreach(line ${lines})
  string(REPLACE "|" ";" parts "${line}")
  list(GET parts 0 folder)
  list(GET parts 1 file)
  file(COPY ${file} DESTINATION ${stage}/${folder})
  get_filename_component(name ${file} NAME)
  if(STRIP AND name MATCHES "\\.(exe|dll)$")
    execute_process(COMMAND ${STRIP} --strip-unneeded ${stage}/${folder}/${name} RESULT_VARIABLE stripped)
    if(NOT stripped EQUAL 0)
      message(FATAL_ERROR "Cannot strip ${stage}/${folder}/${name}")
    endif()
  endif()
endforeach()
file(COPY ${README} DESTINATION ${stage})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${NAME}.zip --format=zip ${NAME}
                WORKING_DIRECTORY ${OUTPUT_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Cannot write ${OUTPUT_DIR}/${NAME}.zip")
endif()
