# Writes OUT, a C++ source that holds the text of IN as the function NAME in
# namespace NS (cmake -DIN=... -DOUT=... -DNS=... -DNAME=... -P embed_text.cmake).
file(READ "${IN}" content)
string(FIND "${content}" ")KS_EMBEDDED\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the embedding's end mark")
endif()
file(WRITE "${OUT}.new" "// Made from ${IN} by cmake/embed_text.cmake.\n#include <string_view>\n\nnamespace ${NS} {\n\nstd::string_view ${NAME}() {\n    static constexpr char TEXT[] = R\"KS_EMBEDDED(${content})KS_EMBEDDED\";\n    return {TEXT, sizeof TEXT - 1};\n}\n\n}  // namespace ${NS}\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
