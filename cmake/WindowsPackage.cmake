# The Windows package: Quorvell-<version>-win64.zip in the build folder, a
# portable folder that runs on a PC with no Qt and no compiler: the programs,
# the Qt, zlib, SQLite, libpq and compiler runtime DLLs beside them, and the
# Qt plugins (the SQL drivers among them) in the subfolders where Qt looks
# for them. Built by the target "package-zip".

# The compiler's runtime DLLs, wherever this toolchain keeps them: beside
# the compiler's own libraries (Debian), or with the other libraries of the
# toolchain (MSYS2, Debian's winpthread and zlib).
get_filename_component(zlib_dir "${ZLIB_LIBRARY}" DIRECTORY)
set(toolchain_dirs ${zlib_dir} ${zlib_dir}/../bin)
set(quorvell_runtime_dlls "")
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
    find_file(found_${dll} NAMES ${dll} HINTS ${toolchain_dirs} NO_CACHE NO_CMAKE_FIND_ROOT_PATH)
    set(found "${found_${dll}}")
  endif()
  if(NOT found)
    message(FATAL_ERROR "The compiler's runtime ${dll} was not found; the package needs it.")
  endif()
  list(APPEND quorvell_runtime_dlls "${found}")
endforeach()
find_file(QUORVELL_ZLIB_DLL NAMES zlib1.dll HINTS ${toolchain_dirs} REQUIRED NO_CMAKE_FIND_ROOT_PATH)
list(APPEND quorvell_runtime_dlls "${QUORVELL_ZLIB_DLL}")
if(QUORVELL_LIBDEFLATE STREQUAL "libdeflate::libdeflate_shared")
  list(APPEND quorvell_runtime_dlls "$<TARGET_FILE:libdeflate::libdeflate_shared>")
endif()

# The client libraries that Qt's SQL drivers load, beside Qt's own DLLs in
# the Qt prefix: SQLite for the station's database and outbox, libpq for
# the line's PostgreSQL server.
get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT qt_core_dll)
  get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(qt_bin_dir "${qt_core_dll}" DIRECTORY)
foreach(dll sqlite3.dll libpq.dll)
  find_file(found_${dll} NAMES ${dll} HINTS ${qt_bin_dir} NO_CACHE NO_CMAKE_FIND_ROOT_PATH)
  if(NOT found_${dll})
    message(FATAL_ERROR "${dll}, which Qt's SQL drivers load, is not beside Qt's DLLs in ${qt_bin_dir}.")
  endif()
  list(APPEND quorvell_runtime_dlls "${found_${dll}}")
endforeach()

set(package_name Quorvell-${PROJECT_VERSION}-win64)
set(package_manifest ${CMAKE_BINARY_DIR}/${package_name}.files)
# One line per file: <subfolder>|<file>.
set(lines "")
foreach(file
    $<TARGET_FILE:quorvell> $<TARGET_FILE:quorvell-cli> $<TARGET_FILE:quorvell-updater>
    $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets> $<TARGET_FILE:Qt6::Sql>
    ${quorvell_runtime_dlls})
  string(APPEND lines ".|${file}\n")
endforeach()
foreach(plugin
    platforms|Qt6::QWindowsIntegrationPlugin
    platforms|Qt6::QOffscreenIntegrationPlugin
    platforms|Qt6::QMinimalIntegrationPlugin
    styles|Qt6::QWindowsVistaStylePlugin
    imageformats|Qt6::QICOPlugin
    sqldrivers|Qt6::QSQLiteDriverPlugin
    sqldrivers|Qt6::QPSQLDriverPlugin)
  string(REPLACE "|" ";" parts "${plugin}")
  list(GET parts 0 folder)
  list(GET parts 1 target)
  if(TARGET ${target})
    string(APPEND lines "${folder}|$<TARGET_FILE:${target}>\n")
  else()
    message(WARNING "The Qt plugin ${target} is missing; the package goes without it.")
  endif()
endforeach()
file(GENERATE OUTPUT ${package_manifest} CONTENT "${lines}")

add_custom_target(package-zip
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${package_manifest} -DNAME=${package_name} -DOUTPUT_DIR=${CMAKE_BINARY_DIR}
          -DSTRIP=${CMAKE_STRIP}
          -DREADME=${PROJECT_SOURCE_DIR}/README.md -P ${CMAKE_CURRENT_LIST_DIR}/MakeWindowsPackage.cmake
  DEPENDS quorvell quorvell-cli quorvell-updater
  COMMENT "Packing ${package_name}.zip"
  VERBATIM)
