# The Windows executable's version record and icon (windres), from the configuration file.

file(READ ${CMAKE_CURRENT_LIST_DIR}/nimbo-drive.json _json)
string(JSON NIMBO_RC_PRODUKT GET "${_json}" produktname)
string(JSON NIMBO_RC_PROGRAMM GET "${_json}" programmname)
string(JSON NIMBO_RC_VERSION GET "${_json}" version)
string(JSON NIMBO_RC_FIRMA GET "${_json}" paket autoren 0)
if(NOT NIMBO_RC_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "nimbo-drive.json: version \"${NIMBO_RC_VERSION}\" is not major.minor.patch")
endif()
set(NIMBO_RC_VERSION_KOMMA "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
set(NIMBO_RC_ICON ${CMAKE_CURRENT_LIST_DIR}/icons/icon.ico)

set(_rc ${CMAKE_BINARY_DIR}/generiert/nimbo-drive.rc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/nimbo-drive.rc.in ${_rc} @ONLY)
target_sources(Nimbo-Drive PRIVATE ${_rc})
set_property(SOURCE ${_rc} APPEND PROPERTY OBJECT_DEPENDS ${NIMBO_RC_ICON})
