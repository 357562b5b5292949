# The suite's version, from the one line of VERSION at the top of the
# repository: ORV_VERSION ("1.2.3") and its parts, OrvVersion.h for the
# programs that print it, and orv_version_info() for a Windows program's
# version resource (what Explorer's Properties show).
include_guard(GLOBAL)
set(ORV_VERSION_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(ORV_VERSION_FILE ${CMAKE_CURRENT_LIST_DIR}/../VERSION ABSOLUTE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORV_VERSION_FILE})
file(STRINGS ${ORV_VERSION_FILE} ORV_VERSION LIMIT_COUNT 1)
string(STRIP "${ORV_VERSION}" ORV_VERSION)
if(NOT ORV_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "VERSION holds '${ORV_VERSION}', not MAJOR.MINOR.PATCH")
endif()
set(ORV_VERSION_MAJOR ${CMAKE_MATCH_1})
set(ORV_VERSION_MINOR ${CMAKE_MATCH_2})
set(ORV_VERSION_PATCH ${CMAKE_MATCH_3})
set(ORV_PRODUCT_NAME "Orv suite")

set(ORV_VERSION_DIR ${CMAKE_BINARY_DIR}/orv-version)
configure_file(${CMAKE_CURRENT_LIST_DIR}/OrvVersion.h.in ${ORV_VERSION_DIR}/OrvVersion.h @ONLY)
include_directories(${ORV_VERSION_DIR})

# orv_version_info(TARGET "description"): product name, version and
# description in TARGET's Windows version resource. Nothing elsewhere.
function(orv_version_info target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  set(ORV_FILE_NAME $<TARGET_FILE_NAME:${target}>)
  if(type STREQUAL "EXECUTABLE")
    set(ORV_FILE_TYPE VFT_APP)
  else()
    set(ORV_FILE_TYPE VFT_DLL)
  endif()
  set(ORV_DESCRIPTION "${description}")
  set(ORV_INTERNAL_NAME ${target})
  configure_file(${ORV_VERSION_CMAKE_DIR}/OrvVersion.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc.in @ONLY)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc
       INPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc.in)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
endfunction()
