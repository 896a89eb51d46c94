# The packages, all from the install rules: on Linux the Debian package (`cpack -G DEB` in a
# build folder, or scripts/package in one step), on Windows the zip (`cpack -G ZIP`) and the
# installer (dist/windows/msi.py), both made by scripts/windows. Included from the top-level
# CMakeLists.txt after every program is defined.

if(APPLE)
  return()
endif()

set(CPACK_PACKAGE_NAME travenoldzr)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${TRAVENOLDZR_VENDOR}")
set(CPACK_PACKAGE_CONTACT "${TRAVENOLDZR_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test panel for ZR stepper-motor controllers")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${CMAKE_CURRENT_LIST_DIR}/description.txt)
set(CPACK_PACKAGE_HOMEPAGE_URL "${TRAVENOLDZR_HOMEPAGE}")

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
  # The installer's source, with the maker, summary, home page and icon filled in; the files
  # and the version are msi.py's.
  # It goes beside the icon, which it names by its file name alone as wixl wants.
  cmake_path(GET TRAVENOLDZR_WINDOWS_ICON FILENAME TRAVENOLDZR_WINDOWS_ICON_NAME)
  cmake_path(GET TRAVENOLDZR_WINDOWS_ICON PARENT_PATH icon_folder)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/TravenoldZR.wxs.in ${icon_folder}/TravenoldZR.wxs
    @ONLY)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TRAVENOLDZR_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends worked out from what the binaries link against, as Debian's own packages do.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# travenoldzr_<version>_<arch>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_INSTALL_DIRECTORY travenoldzr)
include(CPack)
