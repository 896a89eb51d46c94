# What the Windows build takes beyond the compilers: JSON and Google Test from Debian, and the
# MinGW and Qt DLLs its programs run on. The first two are sources, so they are built or used for
# Windows as they are. The Linux packages' CMake files would point at Linux binaries and at
# /usr/include, whose C headers must never reach the MinGW compiler.

# JSON for Modern C++ is headers only: a copy of its folder alone goes on the include path.
set(_json_include ${CMAKE_BINARY_DIR}/_deps/json/include)
if(NOT EXISTS ${_json_include}/nlohmann/json.hpp)
  if(NOT EXISTS /usr/include/nlohmann/json.hpp)
    message(FATAL_ERROR "nlohmann-json3-dev is not installed (scripts/install-deps installs it)")
  endif()
  file(COPY /usr/include/nlohmann DESTINATION ${_json_include})
endif()
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${_json_include})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# Google Test from the sources Debian ships with libgtest-dev, built by the cross compiler.
macro(travenold_windows_gtest)
  set(_gtest_src /usr/src/googletest)
  if(NOT EXISTS ${_gtest_src}/CMakeLists.txt)
    message(FATAL_ERROR "googletest sources are missing (scripts/install-deps installs libgtest-dev)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(${_gtest_src} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endmacro()

# The shipped folder holds the programs at its top, their DLLs beside them (Windows finds a
# program's DLLs in its own folder), Qt's plugins in their subfolders.
set(CMAKE_INSTALL_BINDIR .)

# What a Windows program of ours needs beside it at run time, from the MinGW and Qt folders: the
# one list of it. Each file is copied beside the programs in the build tree, in the shipped
# layout, so tests run there under Wine as users run the shipped folder; and it is installed in
# that folder (scripts/windows: the folder and the zip) unless only the tests need it.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_mingw x86_64-w64-mingw32)
  set(_libgcc libgcc_s_seh-1.dll)
else()
  set(_mingw i686-w64-mingw32)
  set(_libgcc libgcc_s_dw2-1.dll)
endif()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
  OUTPUT_VARIABLE _libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_gccdir ${_libstdcxx} DIRECTORY)

set(_runtime_commands)
# _travenold_runtime(<file> <folder> [TESTS_ONLY]): <folder> is relative to the programs' own.
macro(_travenold_runtime file folder)
  if(NOT "${folder}" STREQUAL .)
    list(APPEND _runtime_commands COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin/${folder})
  endif()
  list(APPEND _runtime_commands
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${file} ${CMAKE_BINARY_DIR}/bin/${folder}/)
  if(NOT "${ARGN}" STREQUAL TESTS_ONLY)
    install(FILES ${file} DESTINATION ${folder})
  endif()
endmacro()
# The MinGW run-time DLLs; dist/ ships their Debian packages' notices with them.
set(TRAVENOLD_MINGW_RUNTIME
  ${_gccdir}/${_libgcc} ${_gccdir}/libstdc++-6.dll /usr/${_mingw}/lib/libwinpthread-1.dll)
foreach(dll ${TRAVENOLD_MINGW_RUNTIME})
  _travenold_runtime(${dll} .)
endforeach()
foreach(lib Core Gui Widgets)
  _travenold_runtime($<TARGET_FILE:Qt6::${lib}> .)
endforeach()
_travenold_runtime($<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> platforms)
_travenold_runtime($<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> styles)
_travenold_runtime($<TARGET_FILE:Qt6::Test> . TESTS_ONLY)
_travenold_runtime($<TARGET_FILE:Qt6::QOffscreenIntegrationPlugin> platforms TESTS_ONLY)
add_custom_target(windows_runtime ALL ${_runtime_commands} VERBATIM)
