# Build step (cmake -P): turns the built updater into the image that the
# tool carries, the program padded with zero bytes to IMAGE_SIZE and its
# first MASKED_LENGTH bytes combined by exclusive or with MASK_BYTE, and
# writes it as the C++ array SYMBOL (as embed_binary does). A script rather
# than a program, so that a cross-build needs nothing that runs the target's
# programs. Fails when the updater does not fit its image.
#
#   cmake -DINPUT=<built updater> -DOUTPUT=<source> -DSYMBOL=<name>
#         -DIMAGE_SIZE=<bytes> -DMASKED_LENGTH=<bytes> -DMASK_BYTE=<number> -P maskimage.cmake
file(SIZE ${INPUT} size)
if(size GREATER IMAGE_SIZE)
  message(FATAL_ERROR "The updater ${INPUT} is ${size} bytes, larger than its ${IMAGE_SIZE}-byte image; "
                      "make it smaller.")
endif()
file(READ ${INPUT} hex HEX)
math(EXPR padding "${IMAGE_SIZE} - ${size}")
string(REPEAT "00" ${padding} zeros)
string(APPEND hex "${zeros}")

math(EXPR head_digits "${MASKED_LENGTH} * 2")
string(SUBSTRING "${hex}" 0 ${head_digits} head)
string(SUBSTRING "${hex}" ${head_digits} -1 rest)
set(digits 0 1 2 3 4 5 6 7 8 9 a b c d e f)
set(masked "")
math(EXPR last "${MASKED_LENGTH} - 1")
foreach(i RANGE ${last})
  math(EXPR at "${i} * 2")
  string(SUBSTRING "${head}" ${at} 2 byte)
  math(EXPR value "0x${byte} ^ (${MASK_BYTE})")
  math(EXPR high "${value} >> 4")
  math(EXPR low "${value} & 15")
  list(GET digits ${high} high_digit)
  list(GET digits ${low} low_digit)
  string(APPEND masked "${high_digit}${low_digit}")
endforeach()

string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${masked}${rest}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}
  "// Generated from the built updater; do not edit.\n"
  "#include <cstddef>\n"
  "extern const unsigned char ${SYMBOL}[];\n"
  "extern const std::size_t ${SYMBOL}_size;\n"
  "alignas(16) const unsigned char ${SYMBOL}[] = {\n${bytes}\n};\n"
  "const std::size_t ${SYMBOL}_size = ${IMAGE_SIZE};\n")
