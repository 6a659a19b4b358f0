# Shared by the scripts that write sources embedding files through the assembler's .incbin.

# The section for read-only data, on ELF and on PE.
set(KYT_EMBED_PRELUDE "#ifdef _WIN32\n#define KYT_RODATA \".section .rdata,\\\"dr\\\"\\n\"\n#else\n#define KYT_RODATA \".section .rodata\\n\"\n#endif\n")

# Writes `content` to `output` only when it differs, so that an unchanged file rebuilds nothing.
function(kyt_embed_write output content)
  if(EXISTS ${output})
    file(READ ${output} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${output} "${content}")
endfunction()
