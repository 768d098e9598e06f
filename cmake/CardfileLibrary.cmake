# One way to build and install each of the card-file libraries.
include_guard(GLOBAL)

# Headers that only the library and its tests may include ("core/classes/FieldIo.h",
# "frame/SystemCalls.h"): they are never installed.
add_library(cardfile_internal_headers INTERFACE)
target_include_directories(cardfile_internal_headers INTERFACE ${PROJECT_SOURCE_DIR})

# A shared library and the tool find the libraries beside them from their
# own place ($ORIGIN), so that an install under any prefix runs as it is. A
# distribution's prefix (/usr) has the loader's own path, and Debian's policy
# wants no RUNPATH there.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(cardfile_rpath_default OFF)
else()
  set(cardfile_rpath_default ON)
endif()
option(CARDFILE_INSTALL_RPATH
       "Installed shared libraries and the tool find the libraries from their own place"
       ${cardfile_rpath_default})

# cardfile_add_library(TARGET EXPORT_NAME name SOURCES ... [DEPENDS ...]
#                      [ROOMS folder ...])
# Builds a library from the calling folder, shared when BUILD_SHARED_LIBS is
# on and static otherwise, and installs it as cardfile::<name>. The folder's
# include/cardfile/ holds its public headers, which callers include as
# <cardfile/...>; its other headers stay internal. A library whose folder is
# split into rooms names them: then each room's include/cardfile/ holds the
# public headers of that room, and all of them install side by side. A shared library is named
# for its major version (libcardfile_core.so.1), which changes exactly when
# the CMake package's version file stops accepting older requests.
function(cardfile_add_library target)
  cmake_parse_arguments(ARG "" "EXPORT_NAME" "SOURCES;DEPENDS;ROOMS" ${ARGN})
  add_library(${target} ${ARG_SOURCES})
  set(header_dirs)
  if(ARG_ROOMS)
    foreach(room IN LISTS ARG_ROOMS)
      if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${room}/include)
        list(APPEND header_dirs ${room}/include)
      endif()
    endforeach()
  else()
    set(header_dirs include)
  endif()
  foreach(dir IN LISTS header_dirs)
    target_include_directories(${target} PUBLIC
      $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/${dir}>)
  endforeach()
  target_include_directories(${target} PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${target} PUBLIC cxx_std_20)
  # The warning options are the build's own: exported, they would become a
  # link dependency of every user of the installed library.
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS}
                        PRIVATE $<BUILD_INTERFACE:cardfile_warnings>
                                $<BUILD_INTERFACE:cardfile_internal_headers>)
  # Every symbol is hidden but those that the public headers mark with
  # CARDFILE_EXPORT (cardfile/Export.h), so that a shared library exports its
  # API and nothing of its inner units. A static library links as before.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
                                             CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON
                                             EXPORT_NAME ${ARG_EXPORT_NAME}
                                             VERSION ${PROJECT_VERSION}
                                             SOVERSION ${PROJECT_VERSION_MAJOR})
  # A shared library finds the others beside it wherever the install lies,
  # as the pkg-config file finds its prefix.
  if(BUILD_SHARED_LIBS)
    if(CARDFILE_INSTALL_RPATH)
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    endif()
    # Every symbol a shared library needs must be found when it is linked,
    # not when a program loads it. The sanitizers' run-time comes with the
    # program, so their builds leave that to the loader.
    if(NOT CARDFILE_SANITIZE)
      target_link_options(${target} PRIVATE LINKER:--no-undefined)
    endif()
  endif()
  add_library(cardfile::${ARG_EXPORT_NAME} ALIAS ${target})
  # The run-time library, and what a program is built with (the package's
  # components, cmake/CardfilePackage.cmake).
  install(TARGETS ${target} EXPORT cardfileTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  foreach(dir IN LISTS header_dirs)
    install(DIRECTORY ${dir}/cardfile DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev
            FILES_MATCHING PATTERN "*.h")
  endforeach()
endfunction()
