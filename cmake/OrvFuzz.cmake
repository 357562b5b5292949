# orv_add_fuzzer(NAME SOURCES src... LIBS lib... CORPUS dir)
# Always builds NAME_regress, which replays every file of the corpus through
# LLVMFuzzerTestOneInput, and registers it with ctest. With ORV_FUZZ=ON (a clang
# build, see `./do fuzz`) it also builds NAME itself as a libFuzzer binary.
function(orv_add_fuzzer NAME)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${NAME}_regress ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/FuzzRegressMain.cpp)
  target_link_libraries(${NAME}_regress PRIVATE ${F_LIBS})
  add_test(NAME ${NAME}_corpus COMMAND ${NAME}_regress ${F_CORPUS})
  # ./do fuzz finds each fuzzer's corpus here.
  file(WRITE ${CMAKE_BINARY_DIR}/fuzzers/${NAME} "${F_CORPUS}")
  if(ORV_FUZZ)
    add_executable(${NAME} ${F_SOURCES})
    target_compile_options(${NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${NAME} PRIVATE ${F_LIBS})
  endif()
endfunction()
