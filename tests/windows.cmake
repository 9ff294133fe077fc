# Cross-compiled for Windows (scripts/build-windows.sh): the unit tests that need no POSIX
# system, one binary per folder as on Linux. CTest runs them through the toolchain's emulator,
# Wine.
set(korvane_windows_tests
    cli/flags_test cli/fetch_test cli/deadline_test
    config/ini_read_test config/ini_values_test config/ini_write_test config/roundtrip_test
    discover/naming_test
    render/json_test render/html_test render/metrics_test
    styles/color_test styles/profile_test styles/style_test styles/width_test
    util/quote_test util/termtext_test util/utf8_test util/timepoint_test util/fsys_test
    util/subprocess_test)

foreach(module cli config discover render styles util)
  set(sources)
  foreach(test ${korvane_windows_tests})
    if(test MATCHES "^${module}/")
      list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${test}.cpp)
    endif()
  endforeach()
  add_executable(${module}_test ${sources})
  target_include_directories(${module}_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${module}_test PRIVATE korvane_${module} GTest::gtest_main GTest::gmock)
  add_test(NAME windows_${module} COMMAND ${module}_test)
  set_tests_properties(windows_${module} PROPERTIES TIMEOUT 300)
endforeach()
