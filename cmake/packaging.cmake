# What `cmake --install` puts under the prefix, and the Debian package CPack
# makes of the same files (cpack -G DEB in the build folder).
include(GNUInstallDirs)

install(TARGETS iothrash RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The plot script runs its awk part from beside itself. Both live in a folder
# of their own, where a file that is no command is in its place (in bin,
# lintian wants a manual page for each file); bin holds a relative link to
# the script, which finds the awk beside the link's target.
set(plot_dir ${CMAKE_INSTALL_LIBEXECDIR}/iothrash)
install(PROGRAMS scripts/iothrash-plot DESTINATION ${plot_dir})
install(FILES scripts/iothrash-plot.awk DESTINATION ${plot_dir})
file(RELATIVE_PATH plot_link_target /${CMAKE_INSTALL_BINDIR} /${plot_dir}/iothrash-plot)
file(CREATE_LINK ${plot_link_target} ${CMAKE_CURRENT_BINARY_DIR}/iothrash-plot SYMBOLIC)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/iothrash-plot DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual pages and the package's changelog are installed compressed, as
# Debian and FreeBSD install theirs; -n keeps the name and time out of the
# gzip header, so the same source gives the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(compressed_dir ${CMAKE_CURRENT_BINARY_DIR}/compressed)
file(MAKE_DIRECTORY ${compressed_dir})
# Earlier builds left iothrash-plot's page here as a link to iothrash's:
# gzip would write through it onto iothrash's page.
if(IS_SYMLINK ${compressed_dir}/iothrash-plot.1.gz)
  file(REMOVE ${compressed_dir}/iothrash-plot.1.gz)
endif()
set(compressed_files)
foreach(source man/iothrash.1 man/iothrash-plot.1 cmake/debian/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(
    OUTPUT ${compressed_dir}/${name}.gz
    COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/${source} > ${compressed_dir}/${name}.gz
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND compressed_files ${compressed_dir}/${name}.gz)
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed_files})
install(FILES ${compressed_dir}/iothrash.1.gz ${compressed_dir}/iothrash-plot.1.gz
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
as a PNG picture. Writes destroy the data on the target.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${IOTHRASH_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The C and C++ libraries the program links, as dpkg-shlibdeps (dpkg-dev)
# finds them. gnuplot is only recommended: only iothrash-plot needs it, and
# the plot says what to install when it is missing (gnuplot-qt and
# gnuplot-x11 provide gnuplot-nox too).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnuplot-nox")
include(CPack)
