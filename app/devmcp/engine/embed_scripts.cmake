# Writes page scripts into a C++ source as string constants:
#   cmake -DOUT=scripts.cpp -DNAMES="capture;agent" -DFILES="capture.js;agent.js" -P embed_scripts.cmake
# Each file becomes `std::string_view <name>_text()` in engine::scripts::embedded.
set(body "// Generated from app/page-scripts; do not edit.\n#include <string_view>\n\nnamespace engine::scripts::embedded {\n")
list(LENGTH NAMES count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET NAMES ${i} name)
  list(GET FILES ${i} file)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" len)
  math(EXPR size "${len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "namespace {\nconstexpr char k_${name}[] = {${bytes} '\\0'};\n}  // namespace\n")
  string(APPEND body "std::string_view ${name}_text() { return std::string_view(k_${name}, ${size}); }\n")
endforeach()
string(APPEND body "}  // namespace engine::scripts::embedded\n")
file(WRITE "${OUT}.tmp" "${body}")
file(RENAME "${OUT}.tmp" "${OUT}")
