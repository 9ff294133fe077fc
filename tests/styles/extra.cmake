# The terminal table benchmark program (bench/tui_bench.cpp); not a test.
add_executable(tui_bench ${PROJECT_SOURCE_DIR}/bench/tui_bench.cpp)
target_link_libraries(tui_bench PRIVATE korvane_render)
