# The licence and the documents that an install carries, the way back from
# an install, and the Debian package that CPack makes of an install:
# libraries, headers, CMake package, pkg-config file, the tool and its
# manual page.
include_guard(GLOBAL)

install(FILES LICENSE README.md docs/format.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The examples as sources, a project of their own to build against the
# installed package.
install(FILES examples/CMakeLists.txt examples/append_and_read.cpp examples/bulk_load.cpp
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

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
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# `cmake --build <dir> --target uninstall` takes back what `cmake --install
# <dir>` put in place, as the manifest of that install lists it.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake
  COMMENT "Removing the files of the last install from this build tree"
  VERBATIM)

set(CARDFILE_PACKAGE_MAINTAINER "The cardfile developers <cardfile@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The cardfile developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "persistent card-file class library and the cardfile tool (MIT licence)")
set(CPACK_PACKAGE_DESCRIPTION
    "A C++20 class library for card files: files of fixed-layout cards appended at the tail and
chained both ways by file offsets, with byte-range locks for concurrent appends. The package
holds the libraries, their headers, a CMake package (find_package(cardfile)) and a pkg-config
file, and the tool cardfile, which shows, checks and repairs card files (dump, check, repair).
Licence: MIT.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CONTACT "${CARDFILE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CARDFILE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debian ships binaries without their debugging information.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A shlibs file, so that packages built against the shared libraries depend
# on this one.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
find_program(CARDFILE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(CARDFILE_DPKG_SHLIBDEPS)
  # The C and C++ run-time libraries, as the binaries need them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(BUILD_SHARED_LIBS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/frame
        ${PROJECT_BINARY_DIR}/core ${PROJECT_BINARY_DIR}/cards)
  endif()
else()
  message(STATUS "dpkg-shlibdeps not found (package dpkg-dev): the Debian package's "
                 "dependencies are the minimal ones of the build machine's run-time libraries")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
