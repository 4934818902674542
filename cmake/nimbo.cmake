# Shared build rules: warnings, sanitizers, header-only packages, module libraries and test binaries.

set(NIMBO_WARNUNGEN -Wall -Wextra -Werror)

# mold links the Linux builds (many test binaries, each with the program's libraries) in a fraction of
# GNU ld's time.
if(NOT WIN32)
  add_link_options(-fuse-ld=mold)
endif()

if(NIMBO_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(NIMBO_FUZZ)
  # Every module is instrumented for libFuzzer's coverage; only the targets link its driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=address,undefined)
endif()
if(NIMBO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Header-only packages; the MinGW build reaches them through a folder of links to just their include
# folders, never through the whole system include folder. fmt and spdlog are taken in their compiled
# form, built once per build from their headers (fmt_spdlog.cpp) and linked statically in both builds.
add_library(nimbo_kopfdateien INTERFACE)
# The log file is never handed to a child (close-on-exec, not inheritable); on Windows spdlog opens it
# through the wide API, so a profile folder named outside the ANSI code page is found.
set(_fmt_spdlog SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL SPDLOG_PREVENT_CHILD_FD
    $<$<BOOL:${WIN32}>:SPDLOG_WCHAR_FILENAMES>)
target_compile_definitions(nimbo_kopfdateien INTERFACE ${_fmt_spdlog})
add_library(nimbo_fmt_spdlog STATIC ${CMAKE_CURRENT_LIST_DIR}/fmt_spdlog.cpp)
target_compile_definitions(nimbo_fmt_spdlog PRIVATE ${_fmt_spdlog})
target_link_libraries(nimbo_kopfdateien INTERFACE nimbo_fmt_spdlog)
if(WIN32)
  set(_links ${CMAKE_BINARY_DIR}/kopfdateien)
  file(MAKE_DIRECTORY ${_links})
  foreach(_ordner nlohmann spdlog fmt tl stb)
    if(NOT EXISTS ${_links}/${_ordner})
      file(CREATE_LINK /usr/include/${_ordner} ${_links}/${_ordner} SYMBOLIC)
    endif()
  endforeach()
  if(NOT EXISTS ${_links}/httplib.h)
    file(CREATE_LINK /usr/include/httplib.h ${_links}/httplib.h SYMBOLIC)
  endif()
  target_include_directories(nimbo_kopfdateien SYSTEM INTERFACE ${_links})
  target_include_directories(nimbo_fmt_spdlog SYSTEM PRIVATE ${_links})
  target_compile_definitions(nimbo_kopfdateien INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  target_compile_definitions(nimbo_fmt_spdlog PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
endif()

# libgcrypt: pkg-config on Linux, the static MinGW build on Windows.
if(WIN32)
  add_library(nimbo_gcrypt INTERFACE)
  target_link_libraries(nimbo_gcrypt INTERFACE /usr/x86_64-w64-mingw32/lib/libgcrypt.a /usr/x86_64-w64-mingw32/lib/libgpg-error.a ws2_32)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(GCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
  add_library(nimbo_gcrypt INTERFACE)
  target_link_libraries(nimbo_gcrypt INTERFACE PkgConfig::GCRYPT)
endif()

# nimbo_modul(NAME [MUSTER glob...] [OHNE glob...] [DEPS ...]): a static library from the .cpp files of
# the current folder (all of them, or those matching MUSTER, minus OHNE); files ending in _windows.cpp
# are built only on Windows, _linux.cpp only on Linux.
function(nimbo_modul name)
  cmake_parse_arguments(ARG "" "" "MUSTER;OHNE;DEPS" ${ARGN})
  if(NOT ARG_MUSTER)
    set(ARG_MUSTER *.cpp)
  endif()
  list(TRANSFORM ARG_MUSTER PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  file(GLOB _quellen CONFIGURE_DEPENDS ${ARG_MUSTER})
  if(ARG_OHNE)
    list(TRANSFORM ARG_OHNE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    file(GLOB _ohne CONFIGURE_DEPENDS ${ARG_OHNE})
    if(_ohne)
      list(REMOVE_ITEM _quellen ${_ohne})
    endif()
  endif()
  if(WIN32)
    list(FILTER _quellen EXCLUDE REGEX "_linux\\.cpp$")
  else()
    list(FILTER _quellen EXCLUDE REGEX "_windows\\.cpp$")
  endif()
  if(NOT _quellen)
    # A module without sources yet still lends its dependencies.
    add_library(nimbo_${name} INTERFACE)
    target_include_directories(nimbo_${name} INTERFACE ${PROJECT_SOURCE_DIR}/app/src)
    target_link_libraries(nimbo_${name} INTERFACE nimbo_kopfdateien ${ARG_DEPS})
    return()
  endif()
  add_library(nimbo_${name} STATIC ${_quellen})
  target_include_directories(nimbo_${name} PUBLIC ${PROJECT_SOURCE_DIR}/app/src)
  target_compile_options(nimbo_${name} PRIVATE ${NIMBO_WARNUNGEN})
  target_link_libraries(nimbo_${name} PUBLIC nimbo_kopfdateien ${ARG_DEPS})
endfunction()

# Build settings as a header: #include "bau_einstellungen.h".
configure_file(${CMAKE_CURRENT_LIST_DIR}/bau_einstellungen.h.in ${CMAKE_BINARY_DIR}/generiert/bau_einstellungen.h @ONLY)
target_include_directories(nimbo_kopfdateien INTERFACE ${CMAKE_BINARY_DIR}/generiert)
