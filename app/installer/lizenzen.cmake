# LIZENZEN.txt: our own licence first, then the licence file of every library and program we ship or link,
# as the Debian package it was built from carries it.  cmake -DEIGENE=… -DZIEL=… -DART=windows|linux -P lizenzen.cmake
# Built into both programs alike.
set(_gemeinsam
  "nlohmann/json|nlohmann-json3-dev"
  "spdlog|libspdlog-dev"
  "{fmt}|libfmt-dev"
  "tl::expected|libexpected-dev"
  "stb_image|libstb-dev")
if(ART STREQUAL "windows")
  set(_teile
    "libgcrypt (Kryptographie)|libgcrypt-mingw-w64-dev"
    "libgpg-error|libgpg-error-mingw-w64-dev"
    "zlib (ZIP-Pakete)|libz-mingw-w64-dev"
    "Brotli (Dekoder der Seite)|libbrotli1"
    ${_gemeinsam}
    "MinGW-w64-Laufzeit|mingw-w64-x86-64-dev"
    "GCC-Laufzeit (libstdc++, libgcc, winpthreads)|gcc-mingw-w64-base"
    "rclone (rclone.exe)|rclone")
elseif(ART STREQUAL "linux")
  # The libraries the Linux program links (its NEEDED entries, by their Debian package), the companion.
  set(_teile
    "GTK 3|libgtk-3-0"
    "GDK-Pixbuf|libgdk-pixbuf-2.0-0"
    "GLib, GObject, GIO|libglib2.0-0"
    "WebKitGTK|libwebkit2gtk-4.1-0"
    "JavaScriptCore|libjavascriptcoregtk-4.1-0"
    "libsoup|libsoup-3.0-0"
    "Ayatana AppIndicator (Tray)|libayatana-appindicator3-1"
    "libsecret (Schlüsselbund)|libsecret-1-0"
    "libcurl|libcurl4"
    "libgcrypt (Kryptographie)|libgcrypt20"
    "libgpg-error|libgpg-error0"
    "zlib (ZIP-Pakete)|zlib1g"
    "Brotli|libbrotli1"
    ${_gemeinsam}
    "GNU C Library|libc6"
    "GCC-Laufzeit (libstdc++)|libstdc++6"
    "GCC-Laufzeit (libgcc)|libgcc-s1"
    "rclone|rclone")
else()
  message(FATAL_ERROR "ART=windows oder ART=linux")
endif()
file(READ ${EIGENE} _text)
set(_gesehen "")
foreach(_teil ${_teile})
  string(REPLACE "|" ";" _teil "${_teil}")
  list(GET _teil 0 _name)
  list(GET _teil 1 _paket)
  set(_datei /usr/share/doc/${_paket}/copyright)
  if(NOT EXISTS ${_datei})
    message(FATAL_ERROR "Lizenz von ${_name} fehlt: ${_datei} (Paket ${_paket} installieren)")
  endif()
  file(READ ${_datei} _lizenz)
  # Packages of one source carry one text (WebKitGTK and JavaScriptCore, libstdc++ and libgcc): once is enough.
  string(SHA256 _summe "${_lizenz}")
  list(FIND _gesehen "${_summe}" _vorher)
  if(_vorher GREATER -1)
    math(EXPR _vorher "${_vorher} + 1")
    list(GET _gesehen ${_vorher} _erster)
    set(_lizenz "Derselbe Lizenztext wie bei ${_erster} oben.\n")
  else()
    list(APPEND _gesehen "${_summe}" "${_name}")
  endif()
  string(APPEND _text "\n\n==============================================================================\n${_name} (Paket ${_paket})\n==============================================================================\n\n${_lizenz}")
endforeach()
if(ART STREQUAL "windows")
  # Windows programs read CRLF text best.
  string(REPLACE "\r\n" "\n" _text "${_text}")
  string(REPLACE "\n" "\r\n" _text "${_text}")
endif()
file(WRITE ${ZIEL} "${_text}")
