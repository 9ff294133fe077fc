# The HTML report in a real browser: headless Chromium reads reports (one made from records,
# one made by the korvane binary from real repositories) and the test checks the DOM it built.
# Exits 77 (skipped) when Chromium is not installed. Screenshots go to the build directory.
add_executable(html_browser_test ${CMAKE_CURRENT_SOURCE_DIR}/render/browser/browser_test.cpp)
target_link_libraries(html_browser_test PRIVATE korvane_render korvane_testsupport GTest::gtest)
add_dependencies(html_browser_test korvane)
add_test(NAME html_browser COMMAND html_browser_test ${CMAKE_BINARY_DIR})
set_tests_properties(html_browser PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 LABELS "browser;slow")
