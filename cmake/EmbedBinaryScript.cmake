# Script mode helper of embed_binary(): writes a C++ source holding the bytes
# of INPUT as the array SYMBOL; fails when INPUT is longer than MAX_SIZE
# bytes (when given and not negative).
file(SIZE ${INPUT} size)
if(DEFINED MAX_SIZE AND MAX_SIZE GREATER_EQUAL 0 AND size GREATER MAX_SIZE)
  message(FATAL_ERROR "${INPUT} is ${size} bytes long; it is built in where at most ${MAX_SIZE} bytes fit. "
                      "Shorten the image; it would otherwise be cut when it is sent.")
endif()
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Break the initialiser into lines of 32 bytes so that compilers and editors
# stay comfortable with large images.
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
if(size EQUAL 0)
  set(bytes "0")
endif()
file(WRITE ${OUTPUT}
  "// Generated from the data file; do not edit.\n"
  "#include <cstddef>\n"
  "extern const unsigned char ${SYMBOL}[];\n"
  "extern const std::size_t ${SYMBOL}_size;\n"
  "alignas(16) const unsigned char ${SYMBOL}[] = {\n${bytes}\n};\n"
  "const std::size_t ${SYMBOL}_size = ${size};\n")
