# cmake -DQUELLE=file -DZIEL=out.cpp -DNAME=symbol -P einbetten.cmake: the file's bytes as a C++ array
# `const unsigned char NAME[]` with its size `NAME_groesse`, in namespace nimbo.
file(READ ${QUELLE} _hex HEX)
string(LENGTH "${_hex}" _laenge)
math(EXPR _bytes "${_laenge} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _liste "${_hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n  " _liste "${_liste}")
file(WRITE ${ZIEL}.neu
  "// Generated from ${QUELLE} at build time.\n#include <cstddef>\nnamespace nimbo {\n"
  "extern const unsigned char ${NAME}[] = {\n  ${_liste}\n};\n"
  "extern const std::size_t ${NAME}_groesse = ${_bytes};\n}  // namespace nimbo\n")
file(COPY_FILE ${ZIEL}.neu ${ZIEL} ONLY_IF_DIFFERENT)
file(REMOVE ${ZIEL}.neu)
