# quorix_add_gtest(<name> SOURCES <files...> LIBS <targets...> [GUI] [WHOLE] [WEBENGINE])
#   GUI:       the test needs a display and uses the shared QApplication test
#              main from tests/common. A WHOLE one runs in an X display of its
#              own where Xvfb is at hand (tests/common/own_display.sh), so that
#              test programs running side by side never take each other's
#              keyboard focus, clipboard or mouse; the others use the display
#              ctest runs in (scripts/test: xvfb-run).
#   WHOLE:     register the executable as one CTest test instead of one per case
#              (for suites that start windows, web pages or the engine for their
#              cases: a process start each costs more than the case).
#   WEBENGINE: the test starts the web engine (Chromium: pages rendered in
#              software, several processes and threads). It counts as
#              QUORIX_WEBENGINE_TEST_PROCESSORS processors for `ctest -j`, so
#              that such tests do not starve each other on a machine with few
#              cores: at -j8 four of them run side by side, at -j2 one at a time.
# The time-outs only end a test that hangs: a machine busy with other work
# takes several times the quiet time, never this long.
set(QUORIX_WEBENGINE_TEST_PROCESSORS 2 CACHE STRING
  "Processors a test that starts the web engine counts for ctest -j")

if(UNIX AND NOT APPLE)
  find_program(QUORIX_XVFB Xvfb)
  find_program(QUORIX_BASH bash)
  if(QUORIX_XVFB AND QUORIX_BASH)
    set(QUORIX_OWN_DISPLAY ${QUORIX_BASH} ${PROJECT_SOURCE_DIR}/tests/common/own_display.sh)
  endif()
endif()

function(quorix_add_gtest name)
  cmake_parse_arguments(T "GUI;WHOLE;WEBENGINE" "" "SOURCES;LIBS" ${ARGN})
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
  set(processors 1)
  if(T_WEBENGINE)
    set(processors ${QUORIX_WEBENGINE_TEST_PROCESSORS})
  endif()
  if(T_WHOLE)
    if(T_GUI AND QUORIX_OWN_DISPLAY)
      add_test(NAME ${name} COMMAND ${QUORIX_OWN_DISPLAY} $<TARGET_FILE:${name}>)
    else()
      add_test(NAME ${name} COMMAND ${name})
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 1800 PROCESSORS ${processors})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 600
      PROPERTIES ENVIRONMENT "${env}" TIMEOUT 900 PROCESSORS ${processors})
  endif()
endfunction()
