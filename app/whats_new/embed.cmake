# Writes the release notes into a C++ source: cmake -DIN=notes.md -DOUT=notes.cpp -P embed.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" len)
math(EXPR size "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUT}" "// Generated from ${IN}; do not edit.\n#include <string_view>\n\nnamespace whats_new::changelog {\nnamespace {\nconstexpr char kNotes[] = {${bytes} '\\0'};\n}\nstd::string_view release_notes() { return std::string_view(kNotes, ${size}); }\n}  // namespace whats_new::changelog\n")
