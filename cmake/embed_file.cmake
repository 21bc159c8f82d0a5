# Writes OUTPUT as a C++ source that holds the bytes of INPUT as kelo::kEmbeddedInitScript.
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from init.gradle; do not edit.\n#include <string_view>\n"
  "namespace kelo {\nstatic const char kInitScriptBytes[] = {\n${bytes}'\\0'};\n"
  "extern const std::string_view kEmbeddedInitScript(kInitScriptBytes, ${byte_count});\n}\n")
