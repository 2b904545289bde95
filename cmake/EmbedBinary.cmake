# embed_binary(<target> <file> <symbol>)
#
# Compiles the bytes of <file> into <target> as
#   extern const unsigned char <symbol>[];
#   extern const std::size_t <symbol>_size;
# The generated source is rebuilt whenever the data file changes, so a
# deploying organisation replaces a data file and rebuilds.
function(embed_binary target file symbol)
  get_filename_component(abs_file ${file} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${abs_file} -DOUTPUT=${out} -DSYMBOL=${symbol}
            -P ${QUORVELL_EMBED_SCRIPT}
    DEPENDS ${abs_file} ${QUORVELL_EMBED_SCRIPT}
    COMMENT "Embedding ${file} as ${symbol}"
    VERBATIM)
  # The generating rule lives in the calling folder; an object library here
  # carries it, and its object joins the target wherever that is defined.
  add_library(embedded_${symbol} OBJECT ${out})
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:embedded_${symbol}>)
endfunction()

set(QUORVELL_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedBinaryScript.cmake)
