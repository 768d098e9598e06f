# The licence and the documents that an install carries, the way back from
# an install, and the Debian packages that CPack makes of an install: the
# run-time libraries, the development files and the tool.
include_guard(GLOBAL)

install(FILES LICENSE README.md CHANGELOG.md docs/format.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT tools)
# The examples as sources, a project of their own to build against the
# installed package.
install(FILES examples/CMakeLists.txt examples/append_and_read.cpp examples/bulk_load.cpp
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT tools)

# Debian states a package's licence in the machine-readable copyright file
# of its documentation folder; this one is made from LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence_text)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" licence_holder "${licence_text}")
set(licence_holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^MIT License\n+Copyright[^\n]*\n+" "" licence_terms "${licence_text}")
string(STRIP "${licence_terms}" licence_terms)
# Continuation lines start with a blank, and an empty one is " .".
string(REPLACE "\n\n" "\n.\n" licence_terms "${licence_terms}")
string(REPLACE "\n" "\n " licence_terms "${licence_terms}")
file(WRITE ${PROJECT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${licence_holder}
License: MIT

License: MIT
 ${licence_terms}
")
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tools)

# `cmake --build <dir> --target uninstall` takes back what `cmake --install
# <dir>` put in place, as the manifest of that install lists it.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake
  COMMENT "Removing the files of the last install from this build tree"
  VERBATIM)

set(CARDFILE_PACKAGE_MAINTAINER "The cardfile developers <cardfile@example.org>"
    CACHE STRING "The Maintainer of the Debian packages, and the author of their changelogs")
# The date of the release this version is, for the packages' changelogs.
set(CARDFILE_RELEASE_DATE "Thu, 24 Dec 2026 12:00:00 +0000")

# Three Debian packages, one per component: the run-time libraries, named
# for their SONAME's major version; what a program is built with; and the
# tool. A static build has no run-time package: its libraries go with -dev.
set(CARDFILE_RUNTIME_PACKAGE libcardfile${PROJECT_VERSION_MAJOR})
set(cardfile_packages dev tools)
if(BUILD_SHARED_LIBS)
  list(PREPEND cardfile_packages runtime)
endif()
set(CPACK_COMPONENTS_ALL ${cardfile_packages})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${CARDFILE_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libcardfile-dev)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME cardfile)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "persistent card-file class library (run-time libraries)
The shared libraries of the cardfile library: files of fixed-layout cards
appended at the tail and chained both ways by file offsets, with byte-range
locks for concurrent appends. Licence: MIT.")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "persistent card-file class library (development files)
Headers, the CMake package (find_package(cardfile)), the pkg-config file and
the link names of the cardfile library, which keeps hierarchical message
stores in card files. Licence: MIT.")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "shows, checks and repairs card files
The tool cardfile dumps card files as text or JSON Lines, checks them and
repairs damaged ones in place; with its manual page and bash completion.
Licence: MIT.")
# The loader's cache is dpkg's ldconfig trigger's to rebuild; the scripts
# that CPack would add to call ldconfig itself are taken out again after it
# made the packages (cmake/debian/NoScripts.cmake), and the package has none.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/NoScripts.cmake)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(BUILD_SHARED_LIBS)
  set(dev_depends "${CARDFILE_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${dev_depends}")
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${dev_depends}")
endif()

# Each package carries the copyright file and a changelog in its own
# documentation folder, as Debian's policy asks; installed only for the
# packages, not by a plain install.
foreach(component IN LISTS cardfile_packages)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  # A native package (no Debian revision): its changelog is changelog.gz.
  set(changelog ${PROJECT_BINARY_DIR}/debian/${package}/changelog)
  file(WRITE ${changelog}
"${package} (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}; the changes are in CHANGELOG.md, under
    /usr/share/doc/cardfile/ when the package cardfile is installed.

 -- ${CARDFILE_PACKAGE_MAINTAINER}  ${CARDFILE_RELEASE_DATE}
")
  find_program(CARDFILE_GZIP gzip)
  add_custom_command(OUTPUT ${changelog}.gz
    COMMAND ${CARDFILE_GZIP} -9 -n -f -k ${changelog}
    DEPENDS ${changelog} COMMENT "Compressing the changelog of ${package}")
  add_custom_target(cardfile_changelog_${component} ALL DEPENDS ${changelog}.gz)
  set(files ${changelog}.gz)
  if(NOT package STREQUAL PROJECT_NAME)  # the tool's folder has it already
    list(APPEND files ${PROJECT_BINARY_DIR}/copyright)
  endif()
  install(FILES ${files} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The cardfile developers")
# No summary for all three: each package's summary is the first line of its
# component's description.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CONTACT "${CARDFILE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CARDFILE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debian ships binaries without their debugging information.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A shlibs file, so that packages built against the shared libraries depend
# on the run-time package.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
find_program(CARDFILE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(CARDFILE_DPKG_SHLIBDEPS)
  # The C and C++ run-time libraries, as the binaries need them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(BUILD_SHARED_LIBS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/frame
        ${PROJECT_BINARY_DIR}/core ${PROJECT_BINARY_DIR}/cards)
  endif()
else()
  message(STATUS "dpkg-shlibdeps not found (package dpkg-dev): the Debian packages' "
                 "dependencies are the minimal ones of the build machine's run-time libraries")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
