# The scan benchmark program (bench/README.md tells how to run it); not a test.
add_executable(scan_bench ${PROJECT_SOURCE_DIR}/bench/scan_bench.cpp)
target_link_libraries(scan_bench PRIVATE korvane_gitmonitor)
# The ahead/behind benchmark program (bench/aheadbehind.sh runs it); not a test.
add_executable(aheadbehind_bench ${PROJECT_SOURCE_DIR}/bench/aheadbehind_bench.cpp)
target_link_libraries(aheadbehind_bench PRIVATE korvane_gitmonitor)
