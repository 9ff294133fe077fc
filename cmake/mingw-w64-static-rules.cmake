# Loaded after CMake's own Windows-GNU rules (see mingw-w64-x86_64.cmake): look for static
# archives first, so that find_library and pkg-config targets pick libz.a over libz.dll.a.
set(CMAKE_FIND_LIBRARY_SUFFIXES ".a" ".dll.a" ".lib")
