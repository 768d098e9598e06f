# Run by CPack after it made the packages (CPACK_POST_BUILD_SCRIPTS): takes
# the postinst and postrm that CPack writes into the run-time package out
# again. CPack writes them, to call ldconfig, into any package that holds a
# shared library under /usr/lib, and can be kept from it only by naming
# scripts of its own; but the loader's cache is dpkg's ldconfig trigger's to
# rebuild (cmake/debian/triggers), and the package needs no script at all.
# The package is unpacked and built again by dpkg-deb without the two.
find_program(DPKG_DEB dpkg-deb)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  if(NOT name MATCHES "^${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}_")
    continue()
  endif()
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${DPKG_DEB} --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  if(EXISTS ${tree}/DEBIAN/postinst OR EXISTS ${tree}/DEBIAN/postrm)
    file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
    execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zgzip --build ${tree} ${package}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
