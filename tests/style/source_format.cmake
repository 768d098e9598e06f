# Fails when a C++ source of the tree is not laid out as .clang-format says.
# Run as: cmake -DSOURCE_DIR=... -DCLANG_FORMAT=... -P source_format.cmake
set(sources "")
foreach(dir frame core cards program tool bench tests examples)
  file(GLOB_RECURSE found ${SOURCE_DIR}/${dir}/*.cpp ${SOURCE_DIR}/${dir}/*.h ${SOURCE_DIR}/${dir}/*.c)
  list(APPEND sources ${found})
endforeach()
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${sources}
                WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "not laid out as .clang-format says (clang-format -i fixes it):\n${errors}")
endif()
