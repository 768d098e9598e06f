# One way to build and register every unit test.
include_guard(GLOBAL)

function(cardfile_find_gtest)
  if(TARGET GTest::gtest_main)
    return()
  endif()
  find_package(GTest CONFIG QUIET)
  if(NOT GTest_FOUND)
    find_package(GTest QUIET)
  endif()
  if(NOT TARGET GTest::gtest_main AND NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    message(FATAL_ERROR
      "GoogleTest was not found, which the tests need (Debian: apt-get install libgtest-dev "
      "libgmock-dev; .ci/packages lists all that the tests need). To build only the library "
      "and the tool, which need nothing but a compiler, CMake and Ninja: cmake --workflow "
      "--preset user, or -DCARDFILE_BUILD_TESTS=OFF -DCARDFILE_BUILD_BENCHMARKS=OFF.")
  endif()
  if(NOT TARGET GTest::gtest_main)
    # Debian's googletest package ships the sources without a CMake package.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
  # GoogleMock by one name, however GoogleTest was found.
  if(NOT TARGET GTest::gmock)
    if(TARGET gmock)
      add_library(GTest::gmock ALIAS gmock)
    else()
      add_library(GTest::gmock INTERFACE IMPORTED GLOBAL)
      set_target_properties(GTest::gmock PROPERTIES INTERFACE_LINK_LIBRARIES gmock)
    endif()
  endif()
endfunction()

# cardfile_add_test(NAME SOURCES... LIBS...)
function(cardfile_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  cardfile_find_gtest()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} cardfile_warnings cardfile_internal_headers
                        GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "CARDFILE_TEST_PROGRAM=${PROJECT_BINARY_DIR}/bin/test")
endfunction()

# cardfile_needs(NAME PATH): a program or file that a test calls, which the
# test packages_needed checks against the Debian packages of .ci/packages.
function(cardfile_needs name path)
  set_property(GLOBAL APPEND PROPERTY CARDFILE_NEEDED_PATHS "${name}=${path}")
endfunction()
