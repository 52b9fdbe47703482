# Writes OUT, a C++ source that holds each named file's bytes behind a
# function `std::string_view <name>()` in namespace NAMESPACE:
#   cmake -DOUT=<file.cpp> -DNAMESPACE=<ns> -DITEMS=<name>=<file>|... -P KsEmbed.cmake
# Any bytes may be carried (pictures as well as texts).
set(text "// Made by cmake/KsEmbed.cmake from the files it names; not edited by hand.\n#include <string_view>\n\nnamespace ${NAMESPACE} {\n")
string(REPLACE "|" ";" entries "${ITEMS}")
foreach(item IN LISTS entries)
  string(REGEX MATCH "^([A-Za-z_0-9]+)=(.*)$" _ "${item}")
  set(name "${CMAKE_MATCH_1}")
  file(READ "${CMAKE_MATCH_2}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
  string(APPEND text "\nstd::string_view ${name}() {\n    static const unsigned char BYTES[] = {\n${bytes}0};\n"
                     "    return {reinterpret_cast<const char*>(BYTES), ${size}};\n}\n")
endforeach()
string(APPEND text "\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUT}.new" "${text}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
