# Assembles the runnable program folder: the executable's resources beside it.
# Every resource path of the program resolves against the program file's folder.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(_pf "${QUORIX_PROGRAM_DIR}")
# jQuery for the pages that use the form helpers: found where the system keeps
# it (Debian's libjs-jquery, or a node_modules copy), or given with
# -DQUORIX_JQUERY=<path to jquery.min.js> (Windows builds).
find_file(QUORIX_JQUERY NAMES jquery.min.js
  PATHS /usr/share/javascript/jquery /usr/share/nodejs/jquery/dist /usr/local/share/javascript/jquery
        "${PROJECT_SOURCE_DIR}/node_modules/jquery/dist"
  DOC "jquery.min.js copied into the program folder as html/js/jquery.min.js")
if(NOT QUORIX_JQUERY)
  message(FATAL_ERROR "jquery.min.js not found: install libjs-jquery (scripts/setup) or pass -DQUORIX_JQUERY=<path>")
endif()
set(_jquery "${QUORIX_JQUERY}")

add_custom_target(program_folder ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_pf}/html" "${_pf}/img" "${_pf}/python" "${_pf}/docs"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${PROJECT_SOURCE_DIR}/html" "${_pf}/html"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${PROJECT_SOURCE_DIR}/img" "${_pf}/img"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${PROJECT_SOURCE_DIR}/python" "${_pf}/python"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${PROJECT_SOURCE_DIR}/docs" "${_pf}/docs"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_pf}/html/js"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${_jquery}" "${_pf}/html/js/jquery.min.js"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_pf}/python/logs" "${_pf}/python/download"
  COMMAND ${Python3_EXECUTABLE} "${PROJECT_SOURCE_DIR}/scripts/compile_engine.py" "${_pf}/python"
  COMMENT "Assembling the program folder"
  VERBATIM)

if(NOT WIN32)
  # The engine is started as "python3-32bit/python.exe"; on Linux that is a
  # small launcher for the system interpreter.
  file(MAKE_DIRECTORY "${_pf}/python3-32bit")
  file(WRITE "${CMAKE_BINARY_DIR}/python-launcher.sh"
"#!/bin/sh
# Starts the system Python 3 in place of the bundled Windows interpreter.
if [ -x /usr/bin/python3 ]; then exec /usr/bin/python3 \"$@\"; fi
exec python3 \"$@\"
")
  file(COPY "${CMAKE_BINARY_DIR}/python-launcher.sh" DESTINATION "${_pf}/python3-32bit"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(RENAME "${_pf}/python3-32bit/python-launcher.sh" "${_pf}/python3-32bit/python.exe")
endif()
