# cmake -DSTEP=install|find_package|pkg_config ... -P consumer.cmake
#
# install:      stages the build tree's install at STAGE_DIR and checks what
#               it holds and what it must not hold.
# find_package: configures, builds and runs the outside project against the
#               stage through CMAKE_PREFIX_PATH.
# pkg_config:   compiles and links the outside program with nothing but what
#               pkg-config says, and runs it.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}")
  endif()
endfunction()

# Runs the outside program in an empty directory of its own.
function(run_consumer program run_dir)
  file(REMOVE_RECURSE ${run_dir})
  file(MAKE_DIRECTORY ${run_dir})
  execute_process(COMMAND ${program} WORKING_DIRECTORY ${run_dir} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program} failed (${status}):\n${out}${err}")
  endif()
  message(STATUS "${out}")
endfunction()

separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
# Only the stage may answer, never a package elsewhere on the system.
unset(ENV{DESTDIR})
unset(ENV{CMAKE_PREFIX_PATH})
set(ENV{PKG_CONFIG_PATH} ${STAGE_DIR}/${LIBDIR}/pkgconfig)
set(ENV{PKG_CONFIG_LIBDIR} ${STAGE_DIR}/${LIBDIR}/pkgconfig)

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${STAGE_DIR})
  if(CONFIG)
    set(config_args --config ${CONFIG})
  endif()
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE_DIR} ${config_args})
  foreach(file IN ITEMS
          ${LIBDIR}/libcardfile_frame.a ${LIBDIR}/libcardfile_core.a
          ${LIBDIR}/libcardfile_cards.a
          ${INCLUDEDIR}/cardfile/Console.h ${INCLUDEDIR}/cardfile/FirstCard.h
          ${INCLUDEDIR}/cardfile/RoomCard.h
          ${LIBDIR}/cmake/cardfile/cardfileConfig.cmake
          ${LIBDIR}/cmake/cardfile/cardfileConfigVersion.cmake
          ${LIBDIR}/cmake/cardfile/cardfileTargets.cmake ${LIBDIR}/pkgconfig/cardfile.pc)
    if(NOT EXISTS ${STAGE_DIR}/${file})
      message(FATAL_ERROR "the install lacks ${file}")
    endif()
  endforeach()
  # Internal headers stay in the tree.
  foreach(file IN ITEMS FieldIo.h LittleEndian.h LineEditor.h SystemCalls.h FileAccessInternal.h)
    file(GLOB_RECURSE leaked ${STAGE_DIR}/${INCLUDEDIR}/${file})
    if(leaked)
      message(FATAL_ERROR "an internal header was installed: ${leaked}")
    endif()
  endforeach()
  # The driver must not land in bin/ as "test", shadowing test(1).
  file(GLOB_RECURSE drivers ${STAGE_DIR}/*/test ${STAGE_DIR}/*/cardfile-test-driver)
  if(drivers)
    message(FATAL_ERROR "the test driver was installed: ${drivers}")
  endif()
  file(READ ${STAGE_DIR}/${LIBDIR}/cmake/cardfile/cardfileTargets.cmake targets)
  if(targets MATCHES "cardfile_warnings")
    message(FATAL_ERROR "the exported targets depend on the build's warning options")
  endif()

elseif(STEP STREQUAL "find_package")
  file(REMOVE_RECURSE ${WORK_DIR})
  run(${CMAKE_COMMAND} -S ${PROJECT_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
      -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
      -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
      -DCMAKE_CXX_COMPILER=${CXX}
      "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
      "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}"
      -DCMAKE_PREFIX_PATH=${STAGE_DIR}
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
      -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
  file(STRINGS ${WORK_DIR}/build/CMakeCache.txt found REGEX "^cardfile_DIR:")
  if(NOT found STREQUAL "cardfile_DIR:PATH=${STAGE_DIR}/${LIBDIR}/cmake/cardfile")
    message(FATAL_ERROR "find_package took another package: ${found}")
  endif()
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
  run_consumer(${WORK_DIR}/build/consumer ${WORK_DIR}/run)

elseif(STEP STREQUAL "pkg_config")
  if(NOT PKG_CONFIG)
    message(FATAL_ERROR "no pkg-config")
  endif()
  file(REMOVE_RECURSE ${WORK_DIR})
  file(MAKE_DIRECTORY ${WORK_DIR})
  execute_process(COMMAND ${PKG_CONFIG} --modversion cardfile
                  OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT version STREQUAL VERSION)
    message(FATAL_ERROR "pkg-config reports version '${version}', expected ${VERSION}")
  endif()
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs cardfile
                  OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config knows no cardfile")
  endif()
  separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
  # The libraries come after the program's object, as a static link needs.
  run(${CXX} ${cxx_flags} -std=c++20 ${PROJECT_DIR}/main.cpp -o ${WORK_DIR}/consumer
      ${pc_flags} ${link_flags})
  run_consumer(${WORK_DIR}/consumer ${WORK_DIR}/run)

else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
