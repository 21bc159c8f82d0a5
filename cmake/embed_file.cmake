# Writes OUTPUT as a C++ source that holds the bytes of INPUT as the std::string_view
# kelo::${SYMBOL}; with INPUT empty (no file given) the view is empty.
set(content "")
set(source_name "nothing")
if(INPUT)
  file(READ "${INPUT}" content HEX)
  get_filename_component(source_name "${INPUT}" NAME)
endif()
string(LENGTH "${content}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from ${source_name}; do not edit.\n#include <string_view>\n"
  "namespace kelo {\nstatic const char ${SYMBOL}Bytes[] = {\n${bytes}'\\0'};\n"
  "extern const std::string_view ${SYMBOL}(${SYMBOL}Bytes, ${byte_count});\n}\n")
