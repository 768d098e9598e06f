# cmake -DPAGE=cardfile.1[.gz] -DVERSION=x.y.z -P man_page.cmake
#
# Fails when groff warns about the page or man -l does not show it; exits 77
# (skipped) when neither program is there.
cmake_minimum_required(VERSION 3.25)

find_program(GROFF groff)
find_program(MAN man)
if(NOT GROFF AND NOT MAN)
  message("neither groff nor man is installed: the page is not checked")
  cmake_language(EXIT 77)
endif()

if(GROFF AND NOT PAGE MATCHES "\\.gz$")
  execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${PAGE}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "groff finds fault with ${PAGE} (${status}):\n${err}")
  endif()
endif()

if(MAN)
  # ASCII, no pager, no formatting codes, a fixed width.
  set(ENV{LC_ALL} C)
  set(ENV{MANWIDTH} 80)
  set(ENV{MANPAGER} cat)
  set(ENV{PAGER} cat)
  execute_process(COMMAND ${MAN} -l ${PAGE}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "man -l ${PAGE} failed (${status}):\n${err}")
  endif()
  foreach(expected IN ITEMS "NAME\n       cardfile - make, fill, show, check and repair card files\n"
                            "cardfile dump [--json] [--from POSITION] [--after POSITION] FILE..." "JSON OUTPUT" "cardfile ${VERSION}")
    string(FIND "${out}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "man -l ${PAGE} does not show '${expected}':\n${out}")
    endif()
  endforeach()
endif()
