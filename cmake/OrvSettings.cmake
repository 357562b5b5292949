# What every build of the suite shares, the Linux one and the Windows one:
# the language level, Qt's code generators, where programs go, the warnings,
# the version.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTORCC ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release)
endif()
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Warnings on for every target; CI turns them into errors.
option(ORV_WERROR "Treat warnings as errors" OFF)
# Aggregates with default member values are initialised in part on purpose.
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
if(ORV_WERROR)
  add_compile_options(-Werror)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/OrvVersion.cmake)
