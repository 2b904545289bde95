# embed_binary(<target> <file> <symbol> [MAX_SIZE <bytes>])
#
# Compiles the bytes of <file> into <target> as
#   extern const unsigned char <symbol>[];
#   extern const std::size_t <symbol>_size;
# The generated source is rebuilt whenever the data file changes, so a
# deploying organisation replaces a data file and rebuilds. With MAX_SIZE
# the build fails, naming the file, when the file is longer: a replaced
# image that would not fit where it goes is refused at build time, never
# cut when it is sent.
function(embed_binary target file symbol)
  cmake_parse_arguments(PARSE_ARGV 3 embed "" "MAX_SIZE" "")
  get_filename_component(abs_file ${file} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp)
  set(max_size -1)
  if(DEFINED embed_MAX_SIZE)
    set(max_size ${embed_MAX_SIZE})
  endif()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${abs_file} -DOUTPUT=${out} -DSYMBOL=${symbol}
            -DMAX_SIZE=${max_size} -P ${QUORVELL_EMBED_SCRIPT}
    DEPENDS ${abs_file} ${QUORVELL_EMBED_SCRIPT}
    COMMENT "Embedding ${file} as ${symbol}"
    VERBATIM)
  # The generating rule lives in the calling folder; an object library here
  # carries it, and its object joins the target wherever that is defined.
  add_library(embedded_${symbol} OBJECT ${out})
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:embedded_${symbol}>)
endfunction()

set(QUORVELL_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedBinaryScript.cmake)
