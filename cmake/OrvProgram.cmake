# orv_add_program(NAME): a program's windows and logic as lib<NAME>, built from
# every source of the folder but main.cpp (so tests can drive it in-process),
# and the executable NAME from main.cpp.
function(orv_add_program NAME)
  file(GLOB SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(REMOVE_ITEM SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  add_library(lib${NAME} STATIC ${SOURCES})
  target_include_directories(lib${NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(lib${NAME} PUBLIC orvwidgets orvterminal)
  add_executable(${NAME} main.cpp)
  target_link_libraries(${NAME} PRIVATE lib${NAME})
endfunction()
