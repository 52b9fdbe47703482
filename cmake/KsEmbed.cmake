# Script mode: cmake -DOUT=<file.cpp> -DNAMESPACE=<ns> -DITEMS=<name>=<file>|... -P KsEmbed.cmake
# Writes a C++ file that holds each file's bytes as `const unsigned char
# <name>[]` with `<name>_size`, inside namespace <ns>.
set(text "// Made by cmake/KsEmbed.cmake from the files it names; not edited by hand.\n#include <cstddef>\n\nnamespace ${NAMESPACE} {\n")
string(REPLACE "|" ";" entries "${ITEMS}")
foreach(item IN LISTS entries)
  string(REGEX MATCH "^([A-Za-z_0-9]+)=(.*)$" _ "${item}")
  set(name "${CMAKE_MATCH_1}")
  file(READ "${CMAKE_MATCH_2}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
  string(APPEND text "extern const unsigned char ${name}[] = {\n${bytes}0};\nextern const std::size_t ${name}_size = ${size};\n")
endforeach()
string(APPEND text "}\n")
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
