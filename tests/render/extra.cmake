# The HTML report in a real browser: headless Chromium reads the report and the test checks
# the DOM it built. Exits 77 (skipped) when Chromium is not installed.
add_executable(html_browser_test ${CMAKE_CURRENT_SOURCE_DIR}/render/browser/browser_test.cpp)
target_link_libraries(html_browser_test PRIVATE korvane_render korvane_testsupport GTest::gtest)
add_test(NAME html_browser
         COMMAND html_browser_test ${CMAKE_BINARY_DIR}/html-report.png)
set_tests_properties(html_browser PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 LABELS browser)
