# The packages, both from the install rules: on Linux the Debian package (`cpack -G DEB` in a
# build folder, or scripts/package in one step), on Windows the zip (`cpack -G ZIP`, or
# scripts/windows). Included from the top-level CMakeLists.txt after every program is defined.

if(APPLE)
  return()
endif()

set(CPACK_PACKAGE_NAME travenoldzr)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${TRAVENOLDZR_VENDOR}")
set(CPACK_PACKAGE_CONTACT "${TRAVENOLDZR_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test panel for ZR stepper-motor controllers")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${CMAKE_CURRENT_LIST_DIR}/description.txt)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # TravenoldZR-<version>-windows-<arch>.zip, holding one folder of that name.
  set(CPACK_PACKAGE_FILE_NAME TravenoldZR-${PROJECT_VERSION}-windows-${TRAVENOLD_WINDOWS_ARCH})
  # Debug information stays in the build tree: every program and DLL shipped, ours and those
  # taken from MinGW and Qt, is stripped once installed. Last of the install rules, so the list
  # of what was installed is whole.
  set(strip_installed [[
    foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
      if(file MATCHES "\\.(exe|dll)$")
        execute_process(COMMAND "@CMAKE_STRIP@" --strip-unneeded "${file}" COMMAND_ERROR_IS_FATAL ANY)
      endif()
    endforeach()
  ]])
  string(CONFIGURE "${strip_installed}" strip_installed @ONLY)
  install(CODE "${strip_installed}")
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TRAVENOLDZR_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://travenoldzr.github.io/")
# Depends worked out from what the binaries link against, as Debian's own packages do.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# travenoldzr_<version>_<arch>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_INSTALL_DIRECTORY travenoldzr)
include(CPack)
