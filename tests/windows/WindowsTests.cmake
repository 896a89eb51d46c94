# Tests only the Windows build has, all under Wine but the resources' one. Included from
# tests/CMakeLists.txt.

# What Explorer shows of our files (icon, version, maker) and the programs' manifest, read back
# from the built files.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(resource_files $<TARGET_FILE:TravenoldZR> $<TARGET_FILE:TravenoldCom>)
if(TARGET zrctl)
  list(APPEND resource_files $<TARGET_FILE:zrctl>)
endif()
add_test(NAME windows_resources
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/windows/resources_test.py
          ${PROJECT_VERSION} ${resource_files})

# The Windows panel carries neither zrctl nor the simulated controller either (read with the
# cross toolchain's nm, not under Wine).
if(TARGET zrctl)
  add_test(NAME panel_symbols COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/symbols_test.sh ${CMAKE_NM}
    $<TARGET_FILE:TravenoldZR> $<TARGET_FILE:zrctl>)
endif()

# Every character of the system's code page is one byte on the wire, in every kind of code page.
add_executable(codepage_test windows/codepage_test.cpp)
target_link_libraries(codepage_test PRIVATE link GTest::gtest_main)
gtest_discover_tests(codepage_test DISCOVERY_MODE PRE_TEST ${discovery})

# What zrctl does with a console's Ctrl-C and Ctrl-Break once it catches them: Wine sends only
# Ctrl-C (zrctl_wine presses it), so Ctrl-Break is handed to the handler here.
if(TARGET zrctl_core)
  add_executable(console_control_test windows/console_control_test.cpp)
  target_link_libraries(console_control_test PRIVATE zrctl_core GTest::gtest_main)
  gtest_discover_tests(console_control_test DISCOVERY_MODE PRE_TEST ${discovery})
endif()

# What --library accepts, by Windows' rules for paths.
add_executable(library_option_test windows/library_option_test.cpp)
target_link_libraries(library_option_test PRIVATE link GTest::gtest_main)
gtest_discover_tests(library_option_test DISCOVERY_MODE PRE_TEST ${discovery})

# Where the program finds the library: its own folder, then the system folder, never the
# current folder nor PATH.
add_executable(linkprobe linkprobe.cpp)
target_link_libraries(linkprobe PRIVATE testsupport)
add_dependencies(linkprobe TravenoldCom windows_runtime)
add_test(NAME binding_search_wine
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/binding_search.sh ${WINE_RUN} ${CMAKE_BINARY_DIR}/wine
          $<TARGET_FILE:linkprobe>)
# It puts a library into the prefix's system folder for a while.
set_tests_properties(binding_search_wine PROPERTIES RESOURCE_LOCK wine_system_folder)

# The captions in Windows' own text (Segoe UI 9 pt, through the prefix's stand-in: windows/wine-run)
# on screens scaled to 125 and 150 %, as Windows' display settings offer. Wine hands a program none
# of the toolkit's QT_ variables, so the scale is set inside, by Windows' own command processor.
string(REPLACE "/" "\\" panel_test_exe "Z:${CMAKE_BINARY_DIR}/bin/panel_test.exe")
foreach(scale 1.25 1.5)
  add_test(NAME panel_layout_wine_${scale}
    COMMAND ${WINE_RUN} ${CMAKE_BINARY_DIR}/wine --qtest cmd /c "set QT_SCALE_FACTOR=${scale}&&"
            ${panel_test_exe} captionsFitAndControlsDoNotOverlap)
endforeach()

# The real program under Wine on Xvfb, driven by the keyboard, checked through the trace. Its own
# prefix, as the others have no display.
foreach(scenario absolute-move console-1252 accented-list)
  add_test(NAME e2e_wine_${scenario}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/e2e.sh ${WINE_RUN} ${CMAKE_BINARY_DIR}/wine-x11
            $<TARGET_FILE:TravenoldZR> ${scenario})
  set_tests_properties(e2e_wine_${scenario} PROPERTIES TIMEOUT 300 RESOURCE_LOCK "display;wine_x11")
endforeach()

# The command-line tool, when this tree has it; Ctrl-C pressed through a console of the test's.
if(TARGET zrctl)
  add_executable(console_event windows/console_event.cpp)
  target_link_libraries(console_event PRIVATE travenold_warnings)
  add_test(NAME zrctl_wine
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/zrctl.sh ${WINE_RUN} ${CMAKE_BINARY_DIR}/wine
            $<TARGET_FILE:zrctl> $<TARGET_FILE:console_event>)
  set_tests_properties(zrctl_wine PROPERTIES TIMEOUT 120)
  # The simulated controller's state for a user whose name is not ASCII, in a prefix of its own
  # made for that user.
  add_test(NAME state_user_wine
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/state_user.sh ${WINE_RUN}
            ${CMAKE_BINARY_DIR}/wine-user $<TARGET_FILE:zrctl>)
  set_tests_properties(state_user_wine PROPERTIES TIMEOUT 180)
endif()

# Both architectures' installers, read back: their tables and dialogs, and that the two install
# side by side.
add_test(NAME msi_tables
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/msi_tables.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})

# The installer as a user meets it: cancelled, installed through its dialogs, run, modified,
# beside the x86 one, upgraded and removed, in a Wine prefix made anew for it.
add_test(NAME msi_wine
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/msi.sh ${WINE_RUN} ${CMAKE_BINARY_DIR}/wine-msi-x11
          ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
set_tests_properties(msi_wine PROPERTIES TIMEOUT 600 RESOURCE_LOCK display)

# The licences and read-me in the zip and the installer, against the one list of licences.
add_test(NAME windows_papers
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/papers.sh ${CMAKE_BINARY_DIR} ${TRAVENOLD_WINDOWS_ARCH})
