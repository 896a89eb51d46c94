# The Debian package: `cpack -G DEB` in a build folder, or scripts/package in one step.
# Included from the top-level CMakeLists.txt after every program is defined.

if(NOT UNIX OR APPLE)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME travenoldzr)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The TravenoldZR developers")
set(CPACK_PACKAGE_CONTACT "${TRAVENOLDZR_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test panel for ZR stepper-motor controllers")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${CMAKE_CURRENT_LIST_DIR}/description.txt)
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
