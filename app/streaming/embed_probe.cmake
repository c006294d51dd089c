# Writes the media probe into a C++ source as a string constant:
#   cmake -DOUT=probe.cpp -DFILE=media_probe.js -P embed_probe.cmake
file(READ "${FILE}" hex HEX)
string(LENGTH "${hex}" len)
math(EXPR size "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUT}.tmp" "// Generated from app/page-scripts/media_probe.js; do not edit.\n#include <string_view>\n\nnamespace streaming {\nnamespace {\nconstexpr char kProbe[] = {${bytes} '\\0'};\n}  // namespace\nstd::string_view probe_text() { return std::string_view(kProbe, ${size}); }\n}  // namespace streaming\n")
file(RENAME "${OUT}.tmp" "${OUT}")
