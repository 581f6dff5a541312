# qx_embed_files(OUT_VAR SYMBOL FILES...): compiles text data files into a C++ source that defines
#   const std::vector<std::pair<const char*, const char*>>& SYMBOL();  // (file name, contents)
# so data travels inside the library and needs no install path.
function(qx_embed_files out_var symbol)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${symbol}_embedded.cpp)
  set(script ${PROJECT_SOURCE_DIR}/cmake/embed_run.cmake)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DSYMBOL=${symbol} "-DFILES=${ARGN}" -P ${script}
    DEPENDS ${ARGN} ${script}
    COMMENT "embedding data for ${symbol}")
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
