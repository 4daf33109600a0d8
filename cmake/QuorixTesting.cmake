# quorix_add_gtest(<name> SOURCES <files...> LIBS <targets...> [GUI] [WHOLE])
#   GUI:   the test needs a display (run under xvfb-run) and uses the shared
#          QApplication test main from tests/common.
#   WHOLE: register the executable as one CTest test instead of one per case
#          (for suites whose process start is expensive, e.g. web pages).
function(quorix_add_gtest name)
  cmake_parse_arguments(T "GUI;WHOLE" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  # What the tests share (tests/common) is included as "common/...".
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(T_GUI)
    target_link_libraries(${name} PRIVATE quorix_testmain_gui)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    QUORIX_PROGRAM_DIR="${QUORIX_PROGRAM_DIR}"
    QUORIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(TARGET program_folder)
    add_dependencies(${name} program_folder)
  endif()
  set(env "QTWEBENGINE_DISABLE_SANDBOX=1;QT_QPA_PLATFORM=xcb;LANG=de_DE.UTF-8")
  if(T_WHOLE)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
  endif()
endfunction()
