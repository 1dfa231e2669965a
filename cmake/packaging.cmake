# What `cmake --install` puts under the prefix, and the Debian package CPack
# makes of the same files (cpack -G DEB in the build folder).
include(GNUInstallDirs)

install(TARGETS iothrash RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The scripts run their awk parts (and the sweep the plot) from beside
# themselves. They live in a folder of their own, where a file that is no
# command is in its place (in bin, lintian wants a manual page for each
# file); bin holds a relative link to each script, which finds its parts
# beside the link's target, and the sweep finds iothrash beside the link.
set(script_dir ${CMAKE_INSTALL_LIBEXECDIR}/iothrash)
install(PROGRAMS scripts/iothrash-plot scripts/iothrash-sweep DESTINATION ${script_dir})
install(FILES scripts/iothrash-plot.awk scripts/iothrash-sweep.awk DESTINATION ${script_dir})
# The links to install are made apart from the build's own links in the
# build folder, which lead to the scripts in the source tree, so that
# build/iothrash-plot and build/iothrash-sweep run from the build (the sweep
# with the iothrash built beside them).
set(install_links_dir ${CMAKE_CURRENT_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${install_links_dir})
foreach(script iothrash-plot iothrash-sweep)
  file(RELATIVE_PATH link_target /${CMAKE_INSTALL_BINDIR} /${script_dir}/${script})
  file(CREATE_LINK ${link_target} ${install_links_dir}/${script} SYMBOLIC)
  install(FILES ${install_links_dir}/${script} DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Earlier builds left here the link to install, which leads nowhere in
  # the build folder.
  file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${script})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/scripts/${script} ${CMAKE_CURRENT_BINARY_DIR}/${script} SYMBOLIC)
endforeach()

# The manual pages and the package's changelog are installed compressed, as
# Debian and FreeBSD install theirs; -n keeps the name and time out of the
# gzip header, so the same source gives the same bytes. They are made when
# the build is configured, and again whenever a source changes, so that an
# install works after a build of the program alone (as demo.sh makes it).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(compressed_dir ${CMAKE_CURRENT_BINARY_DIR}/compressed)
file(MAKE_DIRECTORY ${compressed_dir})
set(compressed_sources man/iothrash.1 man/iothrash-plot.1 man/iothrash-sweep.1 cmake/debian/changelog)
foreach(source IN LISTS compressed_sources)
  get_filename_component(name ${source} NAME)
  # Earlier builds left iothrash-plot's page here as a link to iothrash's:
  # gzip would write through it onto iothrash's page.
  file(REMOVE ${compressed_dir}/${name}.gz)
  execute_process(COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/${source}
                  OUTPUT_FILE ${compressed_dir}/${name}.gz RESULT_VARIABLE gzip_status)
  if(NOT gzip_status EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${source}: ${gzip_status}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source})
endforeach()
install(FILES ${compressed_dir}/iothrash.1.gz ${compressed_dir}/iothrash-plot.1.gz
              ${compressed_dir}/iothrash-sweep.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Debian wants both under /usr/share/doc/iothrash; copyright is LICENSE in
# its machine-readable form.
install(FILES cmake/debian/copyright ${compressed_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(IOTHRASH_MAINTAINER "iothrash maintainers <maintainers@users.noreply.c-seed-ce2e26f6.example>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME iothrash)
# The version is the project's own, from project().
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "random direct-I/O load on a file or disk, with a latency table")
set(CPACK_PACKAGE_DESCRIPTION
    "iothrash loads one file or disk device with random direct-I/O reads and
writes from many threads at once and prints, every few seconds, the operations
per second and the minimum, mean, maximum and standard deviation of their
latency, for reads and writes separately. iothrash-plot draws a saved report
as a PNG picture. iothrash-sweep runs the same load at more and more threads,
on one host or many, and finds the knee: the number of threads past which
the latency grows faster than the rate.
Writes destroy the data on the target.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${IOTHRASH_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The C and C++ libraries the program links, as dpkg-shlibdeps (dpkg-dev)
# finds them. gnuplot is only recommended: only the pictures need it, and
# the plot says what to install when it is missing (gnuplot-qt and
# gnuplot-x11 provide gnuplot-nox too); pdsh only suggested, for the sweep
# over many hosts, which names it when it is missing.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnuplot-nox")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pdsh")
include(CPack)
