# The discovery benchmark program (bench/README.md tells how to run it); not a test.
add_executable(discover_bench ${PROJECT_SOURCE_DIR}/bench/discover_bench.cpp)
target_link_libraries(discover_bench PRIVATE korvane_discover)
