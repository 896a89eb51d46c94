# Shared part of the Windows toolchain files: the compilers, a search root that never reaches
# the Linux libraries, and Qt for Windows with the Linux Qt's tools (moc, uic, rcc) as host tools.
#
# Qt for Windows: the cache variable TRAVENOLD_WINDOWS_QT when given (the presets pass the
# environment variable of that name), else what scripts/windows-qt finds; that script alone knows
# where to look.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${TRAVENOLD_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRAVENOLD_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TRAVENOLD_MINGW_TRIPLE}-windres)

if(NOT TRAVENOLD_WINDOWS_QT)
  execute_process(
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-qt ${TRAVENOLD_WINDOWS_ARCH}
    OUTPUT_VARIABLE TRAVENOLD_WINDOWS_QT OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _travenold_qt_status)
  if(NOT _travenold_qt_status EQUAL 0)
    message(FATAL_ERROR "Qt for Windows ${TRAVENOLD_WINDOWS_ARCH} is not at hand; "
      "scripts/windows ${TRAVENOLD_WINDOWS_ARCH} builds one (scripts/windows-qt says where it looks)")
  endif()
endif()
set(TRAVENOLD_WINDOWS_QT "${TRAVENOLD_WINDOWS_QT}" CACHE PATH "Qt 6 built for this Windows target" FORCE)
# try_compile projects read the toolchain again; they must see the same Qt.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TRAVENOLD_WINDOWS_QT)

set(CMAKE_FIND_ROOT_PATH /usr/${TRAVENOLD_MINGW_TRIPLE} "${TRAVENOLD_WINDOWS_QT}")
list(PREPEND CMAKE_PREFIX_PATH "${TRAVENOLD_WINDOWS_QT}/lib/cmake")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

execute_process(COMMAND dpkg-architecture -qDEB_HOST_MULTIARCH
  OUTPUT_VARIABLE _travenold_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT _travenold_multiarch)
  set(_travenold_multiarch x86_64-linux-gnu)
endif()
set(QT_HOST_PATH /usr CACHE PATH "Linux Qt whose tools the Windows build runs")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${_travenold_multiarch}/cmake CACHE PATH
  "CMake packages of the Linux Qt")
