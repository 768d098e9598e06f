# One way to build and install each of the card-file libraries.
include_guard(GLOBAL)

# Headers that only the library and its tests may include ("core/FieldIo.h",
# "frame/SystemCalls.h"): they are never installed.
add_library(cardfile_internal_headers INTERFACE)
target_include_directories(cardfile_internal_headers INTERFACE ${PROJECT_SOURCE_DIR})

# cardfile_add_library(TARGET EXPORT_NAME name SOURCES ... [DEPENDS ...])
# Builds a static library from the calling folder and installs it as
# cardfile::<name>. The folder's include/cardfile/ holds its public headers,
# which callers include as <cardfile/...>; its other headers stay internal.
function(cardfile_add_library target)
  cmake_parse_arguments(ARG "" "EXPORT_NAME" "SOURCES;DEPENDS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${target} PUBLIC cxx_std_20)
  # The warning options are the build's own: exported, they would become a
  # link dependency of every user of the installed library.
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS}
                        PRIVATE $<BUILD_INTERFACE:cardfile_warnings>
                                $<BUILD_INTERFACE:cardfile_internal_headers>)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
                                             EXPORT_NAME ${ARG_EXPORT_NAME})
  add_library(cardfile::${ARG_EXPORT_NAME} ALIAS ${target})
  install(TARGETS ${target} EXPORT cardfileTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY include/cardfile DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          FILES_MATCHING PATTERN "*.h")
endfunction()
