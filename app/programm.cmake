# The program target, the generated configuration and the embedded page.

# The configuration and the page folder it names become C++ at build time; the page files are stored
# Brotli-compressed and the script hash is taken from the script that is built in.
find_program(NIMBO_BROTLI brotli REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_konfig ${CMAKE_CURRENT_LIST_DIR}/nimbo-drive.json)
set(_erzeuger ${PROJECT_SOURCE_DIR}/cmake/konfig_erzeugen.py)
set(_erzeugt ${CMAKE_BINARY_DIR}/generiert/nimbo_konfig.cpp)
set(_seite ${CMAKE_BINARY_DIR}/generiert/nimbo_seite.cpp)
# The page is the files at the top of ui/ (sub-folders such as the page tests are not part of it).
file(GLOB _seiten LIST_DIRECTORIES false CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/ui/*)
add_custom_command(
  OUTPUT ${_erzeugt} ${_seite}
  COMMAND ${Python3_EXECUTABLE} ${_erzeuger} --konfig ${_konfig} --ausgabe ${_erzeugt} --seite ${_seite}
          --brotli ${NIMBO_BROTLI}
          --wert NIMBO_UPDATE_HOST=${NIMBO_UPDATE_HOST}
          --wert NIMBO_WEB_HOST=${NIMBO_WEB_HOST} --wert NIMBO_HILFE_HOST=${NIMBO_HILFE_HOST}
  DEPENDS ${_konfig} ${_erzeuger} ${_seiten}
  COMMENT "Configuration and page from nimbo-drive.json"
  VERBATIM)
# The page on its own (shell/eingebettete_seite.h), for what serves it without the rest of the program.
add_library(nimbo_seite STATIC ${_seite})
target_link_libraries(nimbo_seite PUBLIC nimbo_shell)
add_library(nimbo_konfig STATIC ${_erzeugt})
target_include_directories(nimbo_konfig PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src)
target_link_libraries(nimbo_konfig PUBLIC nimbo_seite nimbo_shell nimbo_kopfdateien)

add_executable(Nimbo-Drive ${CMAKE_CURRENT_LIST_DIR}/src/main.cpp)
target_compile_options(Nimbo-Drive PRIVATE ${NIMBO_WARNUNGEN})
target_link_libraries(Nimbo-Drive PRIVATE nimbo_lib)

# The licence text of the program and of what it ships and links (installer/lizenzen.cmake): on Windows
# the setup program installs it beside the program, on Linux it is made there.
if(WIN32)
  set(NIMBO_LIZENZEN ${CMAKE_BINARY_DIR}/LIZENZEN.txt CACHE INTERNAL "")
  set(_art windows)
else()
  set(NIMBO_LIZENZEN ${CMAKE_BINARY_DIR}/app/LIZENZEN.txt CACHE INTERNAL "")
  set(_art linux)
endif()
set(_lizenzen_quellen ${CMAKE_CURRENT_LIST_DIR}/installer/LIZENZ.txt ${CMAKE_CURRENT_LIST_DIR}/installer/lizenzen.cmake)
add_custom_command(OUTPUT ${NIMBO_LIZENZEN}
  COMMAND ${CMAKE_COMMAND} -DEIGENE=${CMAKE_CURRENT_LIST_DIR}/installer/LIZENZ.txt -DZIEL=${NIMBO_LIZENZEN}
          -DART=${_art} -P ${CMAKE_CURRENT_LIST_DIR}/installer/lizenzen.cmake
  DEPENDS ${_lizenzen_quellen}
  COMMENT "LIZENZEN.txt")
add_custom_target(nimbo_lizenzen ALL DEPENDS ${NIMBO_LIZENZEN})

if(WIN32)
  # A GUI program: no console window.
  target_link_options(Nimbo-Drive PRIVATE -mwindows)
  include(${CMAKE_CURRENT_LIST_DIR}/programm_windows.cmake OPTIONAL)
endif()
# On Linux the companion beside the program comes with the drive module (src/laufwerk).
