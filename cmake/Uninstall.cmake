# cmake -DMANIFEST=<build>/install_manifest.txt -P Uninstall.cmake
#
# Removes every file that the last `cmake --install` of a build tree put in
# place, as its manifest lists them, under $DESTDIR when it is set. The
# folders stay, as they may hold other files.
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "no ${MANIFEST}: nothing was installed from this build tree")
endif()
file(STRINGS "${MANIFEST}" files)
set(missing 0)
foreach(file IN LISTS files)
  set(path "$ENV{DESTDIR}${file}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    file(REMOVE "${path}")
    message(STATUS "Removed: ${path}")
  else()
    message(STATUS "Not there: ${path}")
    math(EXPR missing "${missing} + 1")
  endif()
endforeach()
list(LENGTH files count)
message(STATUS "${count} files in the manifest, ${missing} of them already gone")
