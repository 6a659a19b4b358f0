# Built-in files: kyt_embed(<target> SYMBOL <name> FILE <path> [DEPENDS <targets>]) adds to the
# static library <target> a source whose assembler includes the file's bytes, reachable as
#   extern "C" const char <name>_begin[], <name>_end[];
# The generated source carries the file's SHA-256, so that a changed file recompiles it (ccache
# cannot see into .incbin).
set(KYT_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed-source.cmake)
set(KYT_EMBED_COMMON ${CMAKE_CURRENT_LIST_DIR}/embed-common.cmake)

function(kyt_embed target)
  cmake_parse_arguments(A "" "SYMBOL;FILE" "DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${A_SYMBOL}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DSYMBOL=${A_SYMBOL} -DINPUT=${A_FILE} -DOUTPUT=${out} -P ${KYT_EMBED_SCRIPT}
    DEPENDS ${A_FILE} ${A_DEPENDS} ${KYT_EMBED_SCRIPT} ${KYT_EMBED_COMMON}
    COMMENT "Embedding ${A_FILE}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS ${A_FILE})
endfunction()
