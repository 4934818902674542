# What the tests need beside their binaries, hung on the tests of the module that uses it.

# system: a stand-in program (plays a leftover rclone and an installer) and a small MSI package built
# with wixl on the build host.
set(_daten ${CMAKE_BINARY_DIR}/testdaten/system)
add_executable(system_stellvertreter ${CMAKE_CURRENT_LIST_DIR}/system/stellvertreter/stellvertreter.cpp)
set_target_properties(system_stellvertreter PROPERTIES OUTPUT_NAME stellvertreter RUNTIME_OUTPUT_DIRECTORY ${_daten})
target_compile_options(system_stellvertreter PRIVATE ${NIMBO_WARNUNGEN})

find_program(WIXL wixl REQUIRED)
add_custom_command(OUTPUT ${_daten}/winfsp-test.msi
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_daten}
  COMMAND ${WIXL} -a x64 -o ${_daten}/winfsp-test.msi ${CMAKE_CURRENT_LIST_DIR}/system/daten/winfsp-test.wxs
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/system/daten/winfsp-test.wxs
  COMMENT "test package for the driver installation")
add_custom_target(system_testpaket ALL DEPENDS ${_daten}/winfsp-test.msi)

# laufwerk (Windows): the stand-in companion, which the tests copy as rclone.exe.
if(WIN32)
  add_executable(rclone_stellvertreter ${CMAKE_CURRENT_LIST_DIR}/laufwerk/stellvertreter/rclone_stellvertreter.cpp)
  set_target_properties(rclone_stellvertreter PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/testdaten/laufwerk)
  target_compile_options(rclone_stellvertreter PRIVATE ${NIMBO_WARNUNGEN} -municode)
  target_link_options(rclone_stellvertreter PRIVATE -municode)
  target_include_directories(rclone_stellvertreter PRIVATE ${PROJECT_SOURCE_DIR}/app/src)
  target_link_libraries(rclone_stellvertreter PRIVATE ws2_32)
endif()

# shell (Windows): the stand-in of the WebView2 runtime, laid out as in a runtime's folder.
if(WIN32)
  set(NIMBO_WEBVIEW2_STELLVERTRETER ${CMAKE_BINARY_DIR}/webview2-stellvertreter)
  add_library(webview2_stellvertreter SHARED ${CMAKE_CURRENT_LIST_DIR}/shell/stellvertreter/webview2_stellvertreter.cpp)
  set_target_properties(webview2_stellvertreter PROPERTIES
    OUTPUT_NAME EmbeddedBrowserWebView PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${NIMBO_WEBVIEW2_STELLVERTRETER}/EBWebView/x64)
  target_include_directories(webview2_stellvertreter PRIVATE ${PROJECT_SOURCE_DIR}/app/src)
  target_compile_options(webview2_stellvertreter PRIVATE ${NIMBO_WARNUNGEN})
  target_link_libraries(webview2_stellvertreter PRIVATE nimbo_kopfdateien ole32 uuid user32)
  target_link_options(webview2_stellvertreter PRIVATE -static -static-libgcc -static-libstdc++)
endif()

# shell: the helpers of its tests (a context, on Windows the backend with a recording page host and the
# test binary's own child processes).
add_library(nimbo_testsupport_shell STATIC ${NIMBO_TESTSUPPORT_SHELL})
target_compile_options(nimbo_testsupport_shell PRIVATE ${NIMBO_WARNUNGEN} ${NIMBO_TEST_OPTIMIERUNG})
target_link_libraries(nimbo_testsupport_shell PUBLIC nimbo_testsupport nimbo_shell)

foreach(_ziel ${NIMBO_TESTZIELE})
  if(_ziel MATCHES "^shell_")
    target_link_libraries(${_ziel} PRIVATE nimbo_testsupport_shell)
  endif()
  # The tests that serve the real page take it from the build.
  if(_ziel MATCHES "^shell_(ressourcen|webansicht_windows)_test$")
    target_link_libraries(${_ziel} PRIVATE nimbo_seite)
  endif()
  if(WIN32 AND _ziel MATCHES "^shell_(webansicht|laufzeit|shell)_windows_test$")
    add_dependencies(${_ziel} webview2_stellvertreter)
    target_compile_definitions(${_ziel} PRIVATE NIMBO_WEBVIEW2_STELLVERTRETER="${NIMBO_WEBVIEW2_STELLVERTRETER}")
  endif()
  # The built program: its second start, its start without a runtime, its version record and marker.
  if(WIN32 AND _ziel STREQUAL "shell_shell_windows_test")
    add_dependencies(${_ziel} Nimbo-Drive)
    target_compile_definitions(${_ziel} PRIVATE NIMBO_PROGRAMM_EXE="$<TARGET_FILE:Nimbo-Drive>")
    target_link_libraries(${_ziel} PRIVATE version)
  endif()
  # The built program with the stand-ins of its runtime and its companion, started in a chosen profile.
  if(WIN32 AND _ziel STREQUAL "lib_profil_windows_test")
    add_dependencies(${_ziel} Nimbo-Drive webview2_stellvertreter rclone_stellvertreter)
    target_compile_definitions(${_ziel} PRIVATE NIMBO_PROGRAMM_EXE="$<TARGET_FILE:Nimbo-Drive>"
      NIMBO_WEBVIEW2_STELLVERTRETER="${NIMBO_WEBVIEW2_STELLVERTRETER}"
      NIMBO_RCLONE_STELLVERTRETER="$<TARGET_FILE:rclone_stellvertreter>")
  endif()
  if(_ziel MATCHES "^system_")
    add_dependencies(${_ziel} system_stellvertreter system_testpaket)
  endif()
  if(WIN32 AND _ziel MATCHES "^(laufwerk|lib)_")
    add_dependencies(${_ziel} rclone_stellvertreter)
  endif()
endforeach()
