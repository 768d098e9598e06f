# cmake -DSTEP=install|shared_build|find_package|pkg_config|package|uninstall ... -P consumer.cmake
#
# install:      stages the build tree's install at STAGE_DIR and checks what
#               it holds and what it must not hold.
# shared_build: builds the tree at SOURCE_DIR again with shared libraries,
#               for /usr, stages its install at STAGE_DIR, checks it, and
#               makes its Debian package in WORK_DIR/../package.
# find_package: configures, builds and runs the outside project against the
#               stage through CMAKE_PREFIX_PATH.
# pkg_config:   compiles and links the outside program with nothing but what
#               pkg-config says, and runs it.
# uninstall:    removes the stage by the install's manifest, as the target
#               uninstall does, and finds no file left.
# package:      unpacks the Debian package with dpkg-deb, checks what it
#               declares and holds, builds the outside project against it and
#               runs the tool and man from it.
#
# With SHARED=ON the stage holds shared libraries, and the outside program
# must be linked to them; otherwise it must hold none of them. LIBDIR_FILE
# names a file that holds LIBDIR, for a stage whose library folder only its
# build knows.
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

# Fails unless the program's dynamic section names the shared libraries
# given (cards, core, frame) when the stage holds shared libraries, and none
# of them otherwise.
function(check_linkage program)
  find_program(READELF readelf)
  if(NOT READELF)
    message(STATUS "readelf not found: the linkage of ${program} is not checked")
    return()
  endif()
  execute_process(COMMAND ${READELF} -d ${program} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf -d ${program} failed")
  endif()
  if(SHARED)
    foreach(library IN LISTS ARGN)
      if(NOT dynamic MATCHES "\\[libcardfile_${library}\\.so\\.${VERSION_MAJOR}\\]")
        message(FATAL_ERROR "${program} does not need libcardfile_${library}.so.${VERSION_MAJOR}:\n"
                            "${dynamic}")
      endif()
    endforeach()
  elseif(dynamic MATCHES "libcardfile")
    message(FATAL_ERROR "${program} needs a shared card-file library, but the stage is static:\n"
                        "${dynamic}")
  endif()
endfunction()

# Fails unless the shared libraries of the stage export the public API and,
# of their inner units, only those that a layer above links to: every name in
# the namespace cardfile that they export must be declared in an installed
# header or marked CARDFILE_INTERNAL_API in the tree.
function(check_exports)
  find_program(NM nm)
  if(NOT NM)
    message(STATUS "nm not found: the exports are not checked")
    return()
  endif()
  file(GLOB_RECURSE headers ${STAGE_DIR}/${INCLUDEDIR}/cardfile/*.h)
  set(api "")
  foreach(header IN LISTS headers)
    file(READ ${header} text)
    string(APPEND api "${text}\n")
  endforeach()
  set(internal "")
  file(GLOB inner_headers ${SOURCE_DIR}/frame/*.h ${SOURCE_DIR}/core/*/*.h ${SOURCE_DIR}/cards/*.h)
  foreach(header IN LISTS inner_headers)
    file(STRINGS ${header} marked REGEX "CARDFILE_INTERNAL_API")
    foreach(line IN LISTS marked)
      # One test at a time: a MATCHES that fails clears CMAKE_MATCH_1.
      if(line MATCHES "class CARDFILE_INTERNAL_API ([A-Za-z_0-9]+)")
        list(APPEND internal ${CMAKE_MATCH_1})
      elseif(line MATCHES "CARDFILE_INTERNAL_API [^(]*[ &*]([A-Za-z_0-9]+)\\(")
        list(APPEND internal ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
  if(NOT internal)
    message(FATAL_ERROR "no CARDFILE_INTERNAL_API found under ${SOURCE_DIR}")
  endif()

  set(exported "")
  foreach(library IN ITEMS frame core cards)
    execute_process(COMMAND ${NM} -D -C --defined-only
                            ${STAGE_DIR}/${LIBDIR}/libcardfile_${library}.so
                    OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "nm cannot read libcardfile_${library}.so")
    endif()
    string(APPEND exported "${symbols}")
    if(symbols MATCHES "cardfile::\\(anonymous namespace\\)")
      message(FATAL_ERROR "libcardfile_${library}.so exports a name of an anonymous namespace")
    endif()
    # The name each symbol is for, not the types in its signature.
    string(REPLACE ";" "," symbols "${symbols}")
    string(REPLACE "\n" ";" lines "${symbols}")
    set(names "")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[0-9a-f]* . " "" line "${line}")
      string(REGEX REPLACE "^((typeinfo name|typeinfo|vtable|VTT|guard variable) for |(virtual |non-virtual )?thunk to )+" "" line "${line}")
      if(line MATCHES "^cardfile::([A-Za-z_0-9]+)")
        list(APPEND names ${CMAKE_MATCH_1})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES names)
    foreach(name IN LISTS names)
      if(NOT name IN_LIST internal AND NOT api MATCHES "[^A-Za-z_0-9]${name}[^A-Za-z_0-9]")
        message(FATAL_ERROR "libcardfile_${library}.so exports cardfile::${name}, "
                            "which no installed header declares")
      endif()
    endforeach()
  endforeach()
  foreach(wanted IN ITEMS "cardfile::CardReader::Open(" "cardfile::RoomCard::ListMessages("
                          "cardfile::FirstCard::CreateFile(" "cardfile::WriteText(")
    string(FIND "${exported}" "${wanted}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the shared libraries do not export ${wanted}")
    endif()
  endforeach()
  foreach(hidden IN ITEMS SetSystemCallsForTesting PosixSystemCalls ExecutableStart ReadAt
                          LocalTimeOfSeconds ReadPlaceBody)
    if(exported MATCHES "cardfile::${hidden}\\(")
      message(FATAL_ERROR "the shared libraries export the inner cardfile::${hidden}")
    endif()
  endforeach()
endfunction()

# Configures, builds and runs the outside project against the install under
# prefix.
# Configures the project at source_dir in build_dir against the package
# under prefix, as an outside project would find it; its output goes to
# out_var.
function(configure_against prefix source_dir build_dir out_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${source_dir} -B ${build_dir} -G ${GENERATOR}
                          -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
                          -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
                          -DCMAKE_CXX_COMPILER=${CXX}
                          "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
                          "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}"
                          -DCMAKE_PREFIX_PATH=${prefix}
                          -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
                          -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring ${source_dir} failed (${status}):\n${out}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

function(build_with_find_package prefix work_dir)
  file(REMOVE_RECURSE ${work_dir})
  configure_against(${prefix} ${PROJECT_DIR} ${work_dir}/build out)
  # The package says which kind of libraries it holds.
  if(SHARED)
    set(kind ON)
  else()
    set(kind OFF)
  endif()
  if(NOT out MATCHES "cardfile_SHARED_LIBS=${kind}\n")
    message(FATAL_ERROR "the package does not say cardfile_SHARED_LIBS=${kind}:\n${out}")
  endif()
  file(STRINGS ${work_dir}/build/CMakeCache.txt found REGEX "^cardfile_DIR:")
  if(NOT found STREQUAL "cardfile_DIR:PATH=${prefix}/${LIBDIR}/cmake/cardfile")
    message(FATAL_ERROR "find_package took another package: ${found}")
  endif()
  run(${CMAKE_COMMAND} --build ${work_dir}/build)
  check_linkage(${work_dir}/build/consumer cards core)
  run_consumer(${work_dir}/build/consumer ${work_dir}/run)
endfunction()

string(REGEX MATCH "^[0-9]+" VERSION_MAJOR "${VERSION}")
if(LIBDIR_FILE AND NOT STEP STREQUAL "shared_build")
  file(READ ${LIBDIR_FILE} LIBDIR)
  string(STRIP "${LIBDIR}" LIBDIR)
endif()
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
# Only the stage may answer, never a package elsewhere on the system.
unset(ENV{DESTDIR})
unset(ENV{CMAKE_PREFIX_PATH})
set(ENV{PKG_CONFIG_PATH} ${STAGE_DIR}/${LIBDIR}/pkgconfig)
set(ENV{PKG_CONFIG_LIBDIR} ${STAGE_DIR}/${LIBDIR}/pkgconfig)
# A build for /usr carries no RUNPATH: the loader finds the stage's shared
# libraries as it would find them under /usr.
if(SHARED AND LIBDIR)
  set(ENV{LD_LIBRARY_PATH} ${STAGE_DIR}/${LIBDIR})
endif()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${STAGE_DIR})
  if(CONFIG)
    set(config_args --config ${CONFIG})
  endif()
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE_DIR} ${config_args})
  foreach(file IN ITEMS
          ${LIBDIR}/libcardfile_frame.a ${LIBDIR}/libcardfile_core.a
          ${LIBDIR}/libcardfile_cards.a
          ${INCLUDEDIR}/cardfile/Console.h ${INCLUDEDIR}/cardfile/Export.h
          ${INCLUDEDIR}/cardfile/FirstCard.h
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

elseif(STEP STREQUAL "shared_build")
  set(build ${WORK_DIR}/build)
  file(REMOVE_RECURSE ${STAGE_DIR} ${WORK_DIR}/package)
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
      -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
      -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
      -DCMAKE_CXX_COMPILER=${CXX}
      "-DCMAKE_CXX_FLAGS=${OUTER_CXX_FLAGS}"
      "-DCMAKE_COMPILE_WARNING_AS_ERROR=${WARNING_AS_ERROR}"
      -DCARDFILE_SANITIZE=${SANITIZE}
      -DBUILD_SHARED_LIBS=ON
      -DCARDFILE_BUILD_TESTS=OFF
      -DCARDFILE_BUILD_BENCHMARKS=OFF
      -DCMAKE_INSTALL_PREFIX=/usr)
  file(STRINGS ${build}/CMakeCache.txt libdir REGEX "^CMAKE_INSTALL_LIBDIR:")
  string(REGEX REPLACE "^[^=]*=" "" LIBDIR "${libdir}")
  file(WRITE ${LIBDIR_FILE} "${LIBDIR}\n")
  run(${CMAKE_COMMAND} --build ${build})
  run(${CMAKE_COMMAND} --install ${build} --prefix ${STAGE_DIR})
  foreach(library IN ITEMS frame core cards)
    set(real ${STAGE_DIR}/${LIBDIR}/libcardfile_${library}.so.${VERSION})
    set(soname libcardfile_${library}.so.${VERSION_MAJOR})
    if(NOT EXISTS ${real} OR NOT IS_SYMLINK ${STAGE_DIR}/${LIBDIR}/${soname}
       OR NOT IS_SYMLINK ${STAGE_DIR}/${LIBDIR}/libcardfile_${library}.so)
      message(FATAL_ERROR "the install lacks ${real} or its links ${soname} and .so")
    endif()
    if(EXISTS ${STAGE_DIR}/${LIBDIR}/libcardfile_${library}.a)
      message(FATAL_ERROR "a shared build installed libcardfile_${library}.a")
    endif()
    find_program(READELF readelf)
    if(READELF)
      execute_process(COMMAND ${READELF} -d ${real} OUTPUT_VARIABLE dynamic)
      if(NOT dynamic MATCHES "Library soname: \\[${soname}\\]")
        message(FATAL_ERROR "${real} is not named ${soname}:\n${dynamic}")
      endif()
    endif()
  endforeach()
  check_exports()
  check_linkage(${STAGE_DIR}/bin/cardfile core)
  # Debian's policy: nothing installed under /usr names a RUNPATH.
  if(READELF)
    file(GLOB binaries ${STAGE_DIR}/bin/cardfile ${STAGE_DIR}/${LIBDIR}/libcardfile_*.so.${VERSION})
    foreach(binary IN LISTS binaries)
      execute_process(COMMAND ${READELF} -d ${binary} OUTPUT_VARIABLE dynamic)
      if(dynamic MATCHES "RUNPATH|RPATH")
        message(FATAL_ERROR "${binary}, installed for /usr, has a RUNPATH:\n${dynamic}")
      endif()
    endforeach()
  endif()
  set(ENV{LD_LIBRARY_PATH} ${STAGE_DIR}/${LIBDIR})
  run(${STAGE_DIR}/bin/cardfile --version)
  execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G DEB -B ${WORK_DIR}/package
                  WORKING_DIRECTORY ${build} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cpack failed (${status}):\n${out}")
  endif()

elseif(STEP STREQUAL "find_package")
  build_with_find_package(${STAGE_DIR} ${WORK_DIR})

elseif(STEP STREQUAL "examples")
  # The examples as the install carries them, built against the stage and
  # run, each in an empty directory of its own.
  file(GLOB docdirs ${STAGE_DIR}/share/doc/*/examples)
  list(LENGTH docdirs found)
  if(NOT found EQUAL 1)
    message(FATAL_ERROR "the install holds ${found} examples folders: ${docdirs}")
  endif()
  file(REMOVE_RECURSE ${WORK_DIR})
  configure_against(${STAGE_DIR} ${docdirs} ${WORK_DIR}/build out)
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
  foreach(example append_and_read bulk_load)
    run_consumer(${WORK_DIR}/build/${example} ${WORK_DIR}/run-${example})
  endforeach()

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
  if(SHARED)
    # A prefix the loader does not search: the program is told where it is,
    # as its user would tell it.
    execute_process(COMMAND ${PKG_CONFIG} --variable=libdir cardfile
                    OUTPUT_VARIABLE pc_libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND pc_flags -Wl,-rpath,${pc_libdir})
  endif()
  # The libraries come after the program's object, as a static link needs.
  run(${CXX} ${cxx_flags} -std=c++20 ${PROJECT_DIR}/main.cpp -o ${WORK_DIR}/consumer
      ${pc_flags} ${link_flags})
  check_linkage(${WORK_DIR}/consumer cards core)
  run_consumer(${WORK_DIR}/consumer ${WORK_DIR}/run)

elseif(STEP STREQUAL "uninstall")
  set(manifest ${BUILD_DIR}/install_manifest.txt)
  file(STRINGS ${manifest} installed)
  list(FILTER installed INCLUDE REGEX "^${STAGE_DIR}/")
  if(NOT installed)
    message(FATAL_ERROR "the manifest lists nothing of the stage ${STAGE_DIR}")
  endif()
  run(${CMAKE_COMMAND} -DMANIFEST=${manifest} -P ${UNINSTALL})
  file(GLOB_RECURSE left LIST_DIRECTORIES false ${STAGE_DIR}/*)
  if(left)
    message(FATAL_ERROR "files of the install are left:\n${left}")
  endif()

elseif(STEP STREQUAL "package")
  find_program(DPKG_DEB dpkg-deb)
  if(NOT DPKG_DEB)
    message("dpkg-deb not found: the Debian packages are not checked")
    cmake_language(EXIT 77)
  endif()
  # The three packages: what each declares and holds, and nothing of the
  # others'.
  set(runtime libcardfile${VERSION_MAJOR})
  set(lib /usr/${LIBDIR})
  set(doc /usr/share/doc)
  set(runtime_files ${lib}/libcardfile_core.so.${VERSION_MAJOR} ${lib}/libcardfile_core.so.${VERSION}
      ${lib}/libcardfile_frame.so.${VERSION_MAJOR} ${lib}/libcardfile_cards.so.${VERSION_MAJOR}
      ${doc}/${runtime}/copyright ${doc}/${runtime}/changelog.gz)
  set(runtime_control "Section: libs\n" "Depends: [^\n]*libc6" "Depends: [^\n]*libstdc\\+\\+6")
  set(dev_files /usr/${INCLUDEDIR}/cardfile/RoomCard.h ${lib}/libcardfile_core.so
      ${lib}/cmake/cardfile/cardfileConfig.cmake ${lib}/pkgconfig/cardfile.pc
      ${doc}/libcardfile-dev/copyright ${doc}/libcardfile-dev/changelog.gz)
  set(dev_control "Section: libdevel\n" "Depends: [^\n]*${runtime} \\(= ${VERSION}\\)")
  set(tools_files /usr/bin/cardfile /usr/share/man/man1/cardfile.1.gz
      /usr/share/bash-completion/completions/cardfile ${doc}/cardfile/copyright
      ${doc}/cardfile/changelog.gz ${doc}/cardfile/CHANGELOG.md ${doc}/cardfile/README.md)
  set(tools_control "Section: utils\n" "Depends: [^\n]*${runtime} \\(= ${VERSION}\\)"
      "Depends: [^\n]*libstdc\\+\\+6")
  set(root ${WORK_DIR}/root)
  file(REMOVE_RECURSE ${WORK_DIR})
  file(MAKE_DIRECTORY ${root})
  set(debs "")
  foreach(part IN ITEMS runtime dev tools)
    if(part STREQUAL "runtime")
      set(name ${runtime})
    elseif(part STREQUAL "dev")
      set(name libcardfile-dev)
    else()
      set(name cardfile)
    endif()
    file(GLOB deb ${PACKAGE_DIR}/${name}_*.deb)
    list(LENGTH deb count)
    if(NOT count EQUAL 1)
      file(GLOB all ${PACKAGE_DIR}/*.deb)
      message(FATAL_ERROR "expected one package ${name} in ${PACKAGE_DIR}, found: ${all}")
    endif()
    list(APPEND debs ${deb})
    execute_process(COMMAND ${DPKG_DEB} --field ${deb} OUTPUT_VARIABLE control
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-deb cannot read ${deb}")
    endif()
    foreach(field IN ITEMS "Package: ${name}\n" "Version: ${VERSION}\n" "Architecture: "
                           "Maintainer: [^\n]*<[^\n]*@" "Description: [^\n]*\n .*MIT"
                           ${${part}_control})
      if(NOT control MATCHES "${field}")
        message(FATAL_ERROR "the control of ${name} lacks '${field}':\n${control}")
      endif()
    endforeach()
    execute_process(COMMAND ${DPKG_DEB} --contents ${deb} OUTPUT_VARIABLE contents)
    string(REGEX REPLACE "[^\n]* \\./([^\n ]*)( -> [^\n]*)?\n" "/\\1\n" contents "${contents}")
    string(REGEX REPLACE "\n$" "" contents "${contents}")
    string(REPLACE "\n" ";" contents "${contents}")
    foreach(file IN LISTS ${part}_files)
      if(NOT file IN_LIST contents)
        message(FATAL_ERROR "${name} lacks ${file}:\n${contents}")
      endif()
    endforeach()
    set(${part}_contents ${contents})
    run(${DPKG_DEB} -x ${deb} ${root})
  endforeach()
  foreach(part IN ITEMS runtime dev tools)
    foreach(other IN ITEMS runtime dev tools)
      if(NOT other STREQUAL part)
        foreach(file IN LISTS ${other}_files)
          if(file IN_LIST ${part}_contents)
            message(FATAL_ERROR "${file} is in the ${part} package as well as in the ${other}")
          endif()
        endforeach()
      endif()
    endforeach()
  endforeach()
  if(tools_contents MATCHES "\\.so|/include/" OR runtime_contents MATCHES "/include/|/bin/")
    message(FATAL_ERROR "a package holds another's kind of file:\n${runtime_contents}\n"
                        "${tools_contents}")
  endif()
  set(usr ${root}/usr)
  file(READ ${usr}/share/doc/cardfile/copyright copyright)
  if(NOT copyright MATCHES "\nLicense: MIT\n")
    message(FATAL_ERROR "the copyright file names no MIT licence:\n${copyright}")
  endif()

  set(ENV{LD_LIBRARY_PATH} ${usr}/${LIBDIR})
  build_with_find_package(${usr} ${WORK_DIR}/find_package)
  execute_process(COMMAND ${usr}/bin/cardfile --version RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out MATCHES "^cardfile ${VERSION}\nCopyright ")
    message(FATAL_ERROR "cardfile --version from the package said (${status}): ${out}${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DPAGE=${usr}/share/man/man1/cardfile.1.gz
                          -DVERSION=${VERSION} -P ${MAN_CHECK}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0 AND NOT status EQUAL 77)
    message(FATAL_ERROR "the package's manual page fails its check:\n${out}")
  endif()

  # Debian's own check of the packages against its policy.
  find_program(LINTIAN lintian)
  if(NOT LINTIAN)
    message(FATAL_ERROR "lintian is not installed (it is on .ci/packages)")
  endif()
  execute_process(COMMAND ${LINTIAN} --fail-on error,warning --suppress-tags-from-file
                          ${LINTIAN_OVERRIDES} ${debs}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  message(STATUS "lintian:\n${out}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "lintian finds fault with the packages (${status}):\n${out}")
  endif()

else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
