# LIZENZEN.txt: our own licence first, then the licence file of every library and program we ship, as
# the Debian package it was built from carries it.  cmake -DEIGENE=… -DZIEL=… -P lizenzen.cmake
set(_teile
  "libgcrypt (Kryptographie)|libgcrypt-mingw-w64-dev"
  "libgpg-error|libgpg-error-mingw-w64-dev"
  "zlib (ZIP-Pakete)|libz-mingw-w64-dev"
  "nlohmann/json|nlohmann-json3-dev"
  "spdlog|libspdlog-dev"
  "{fmt}|libfmt-dev"
  "tl::expected|libexpected-dev"
  "stb_image|libstb-dev"
  "MinGW-w64-Laufzeit|mingw-w64-x86-64-dev"
  "GCC-Laufzeit (libstdc++, libgcc, winpthreads)|gcc-mingw-w64-base"
  "rclone (rclone.exe)|rclone")
file(READ ${EIGENE} _text)
foreach(_teil ${_teile})
  string(REPLACE "|" ";" _teil "${_teil}")
  list(GET _teil 0 _name)
  list(GET _teil 1 _paket)
  set(_datei /usr/share/doc/${_paket}/copyright)
  if(NOT EXISTS ${_datei})
    message(FATAL_ERROR "Lizenz von ${_name} fehlt: ${_datei} (Paket ${_paket} installieren)")
  endif()
  file(READ ${_datei} _lizenz)
  string(APPEND _text "\n\n==============================================================================\n${_name}\n==============================================================================\n\n${_lizenz}")
endforeach()
# Windows programs read CRLF text best.
string(REPLACE "\r\n" "\n" _text "${_text}")
string(REPLACE "\n" "\r\n" _text "${_text}")
file(WRITE ${ZIEL} "${_text}")
