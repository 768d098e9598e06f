# One way to build and install each of the card-file libraries.
include_guard(GLOBAL)

# cardfile_add_library(TARGET EXPORT_NAME name SOURCES ... [DEPENDS ...])
# Builds a static library from the calling folder, installs it as
# cardfile::<name> with the folder's headers under include/cardfile/<folder>.
function(cardfile_add_library target)
  cmake_parse_arguments(ARG "" "EXPORT_NAME" "SOURCES;DEPENDS" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/cardfile>)
  target_compile_features(${target} PUBLIC cxx_std_20)
  # The warning options are the build's own: exported, they would become a
  # link dependency of every user of the installed library.
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} PRIVATE $<BUILD_INTERFACE:cardfile_warnings>)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
                                             EXPORT_NAME ${ARG_EXPORT_NAME})
  add_library(cardfile::${ARG_EXPORT_NAME} ALIAS ${target})
  install(TARGETS ${target} EXPORT cardfileTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY ./ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/cardfile/${folder}
          FILES_MATCHING PATTERN "*.h")
endfunction()
