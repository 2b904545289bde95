# quorvell_windows_resources(<target> <description>)
#
# Gives a Windows executable the program's icon (resource 128) and a version
# resource: product name, the project's version, the description. Nothing
# on other systems.
function(quorvell_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  set(QUORVELL_RC_NAME ${target})
  set(QUORVELL_RC_DESCRIPTION "${description}")
  set(QUORVELL_RC_ICON ${PROJECT_SOURCE_DIR}/resources/icons/quorvell.ico)
  string(REPLACE "." "," QUORVELL_RC_VERSION_COMMAS "${PROJECT_VERSION}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/resources/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
