# qx_embed_files(OUT_VAR SYMBOL FILES...): compiles text data files into a C++ source that defines
#   const std::vector<std::pair<const char*, const char*>>& SYMBOL();  // (file name, contents)
# so data travels inside the library and needs no install path.
function(qx_embed_files out_var symbol)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${symbol}_embedded.cpp)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${symbol}_files.txt)
  string(REPLACE ";" "\n" lines "${ARGN}")
  file(WRITE ${list_file}.new "${lines}\n")
  file(COPY_FILE ${list_file}.new ${list_file} ONLY_IF_DIFFERENT)
  set(script ${PROJECT_SOURCE_DIR}/cmake/embed_run.cmake)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DSYMBOL=${symbol} -DLIST_FILE=${list_file} -P ${script}
    DEPENDS ${ARGN} ${list_file} ${script}
    COMMENT "embedding data for ${symbol}" VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
