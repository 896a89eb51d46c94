# Cross-build for 32-bit Windows: the build users of the maker's 32-bit library need.
set(TRAVENOLD_WINDOWS_ARCH x86)
set(TRAVENOLD_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/windows-common.cmake)
