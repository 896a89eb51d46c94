# The Windows resources of our programs and of the stand-in library: the icon Explorer shows,
# the version, maker and description its Properties show, and the programs' manifest.
# Included from dist/CMakeLists.txt, once every program is defined and the icons' renderings
# are known; the version is the project's.

# The icon: the artwork's own renderings at each size Windows asks for, the largest kept as PNG
# inside the .ico as Windows expects from 256 px on.
set(_ico_sizes 16 24 32 48 64)
set(_ico_inputs)
set(_ico_args)
foreach(size ${_ico_sizes} 256)
  set(png ${CMAKE_CURRENT_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/${TRAVENOLDZR_APP_ID}.png)
  list(APPEND _ico_inputs ${png})
  if(size EQUAL 256)
    list(APPEND _ico_args --raw=${png})
  else()
    list(APPEND _ico_args ${png})
  endif()
endforeach()
find_program(ICOTOOL icotool REQUIRED)
set(TRAVENOLDZR_WINDOWS_ICON ${CMAKE_CURRENT_BINARY_DIR}/windows/TravenoldZR.ico)
add_custom_command(OUTPUT ${TRAVENOLDZR_WINDOWS_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/windows
  COMMAND ${ICOTOOL} --create --output=${TRAVENOLDZR_WINDOWS_ICON} ${_ico_args}
  DEPENDS ${_ico_inputs}
  COMMENT "Packing the Windows icon")
add_custom_target(windows_icon ALL DEPENDS ${TRAVENOLDZR_WINDOWS_ICON})
set(TRAVENOLDZR_WINDOWS_ICON ${TRAVENOLDZR_WINDOWS_ICON} PARENT_SCOPE)  # the installer's too

# Four numbers in the binary version, as Windows keeps it.
set(TRAVENOLD_RC_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
string(REPLACE . , TRAVENOLD_RC_VERSION_COMMAS ${TRAVENOLD_RC_VERSION})
string(SUBSTRING ${TRAVENOLDZR_RELEASE_DATE} 0 4 TRAVENOLD_RC_YEAR)
set(_manifest ${CMAKE_CURRENT_BINARY_DIR}/windows/TravenoldZR.manifest)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/windows/TravenoldZR.manifest ${_manifest} @ONLY)

# travenold_windows_resources(<target> <description> [ICON]): the version resource, for a program
# also the manifest, and with ICON the icon.
function(travenold_windows_resources target description)
  get_target_property(type ${target} TYPE)
  set(TRAVENOLD_RC_NAME ${target})
  set(TRAVENOLD_RC_DESCRIPTION "${description}")
  set(depends)
  set(TRAVENOLD_RC_EXTRA)
  if(type STREQUAL EXECUTABLE)
    set(TRAVENOLD_RC_FILETYPE VFT_APP)
    set(TRAVENOLD_RC_FILE ${target}.exe)
    # 1, 24: the manifest Windows reads when it starts the program.
    string(APPEND TRAVENOLD_RC_EXTRA "1 24 \"${_manifest}\"\n")
    list(APPEND depends ${_manifest})
  else()
    set(TRAVENOLD_RC_FILETYPE VFT_DLL)
    set(TRAVENOLD_RC_FILE ${target}.dll)
  endif()
  if("ICON" IN_LIST ARGN)
    # The first icon in the file is the one Explorer shows.
    string(APPEND TRAVENOLD_RC_EXTRA "1 ICON \"${TRAVENOLDZR_WINDOWS_ICON}\"\n")
    list(APPEND depends ${TRAVENOLDZR_WINDOWS_ICON})
    add_dependencies(${target} windows_icon)
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/windows/${target}.rc)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/windows/resources.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS "${depends}")
endfunction()

travenold_windows_resources(TravenoldZR "TravenoldZR test panel for ZR controllers" ICON)
if(TARGET zrctl)
  travenold_windows_resources(zrctl "zrctl, the ZR controller from the command line" ICON)
endif()
travenold_windows_resources(TravenoldCom "Simulated ZR controllers (stand-in for the maker's library)")
