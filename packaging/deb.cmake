# The Debian package, made by `cpack -G DEB` in the build directory:
# breltaphase_<version>_<arch>.deb with every plugin in Debian's own plugin directory, the plot
# command in /usr/bin, the MultiQC module in python3's dist-packages and the documents in
# /usr/share/doc/breltaphase. It holds the "deb" install component only, so that
# `cmake --install` stays as it is.
if(NOT CMAKE_LIBRARY_ARCHITECTURE)
  message(STATUS "No multiarch triplet: the Debian package is left out")
  return()
endif()

# A release is one changelog entry: its newest must name the version being packaged.
file(STRINGS packaging/changelog deb_newest_entry LIMIT_COUNT 1)
if(NOT deb_newest_entry MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: the newest entry is not ${PROJECT_VERSION}: ${deb_newest_entry}")
endif()

set(deb_doc_dir share/doc/${PROJECT_NAME})
# Debian wants the changelog compressed, reproducibly (no name or time stamp in the gzip header).
set(deb_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${deb_changelog}
  COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog > ${deb_changelog}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(deb_changelog ALL DEPENDS ${deb_changelog})
install(FILES README.md packaging/copyright ${deb_changelog}
  DESTINATION ${deb_doc_dir} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  COMPONENT deb EXCLUDE_FROM_ALL)
# The pages and pictures the README links to, where its links find them.
file(GLOB deb_doc_pages ${CMAKE_CURRENT_SOURCE_DIR}/docs/*.md ${CMAKE_CURRENT_SOURCE_DIR}/docs/*.png)
install(FILES ${deb_doc_pages}
  DESTINATION ${deb_doc_dir}/docs PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  COMPONENT deb EXCLUDE_FROM_ALL)

# The plot script as the command breltaphase-plot, run by Debian's python3, and its manual page.
set(deb_plot ${CMAKE_CURRENT_BINARY_DIR}/breltaphase-plot)
add_custom_command(OUTPUT ${deb_plot}
  COMMAND sed "1s|.*|#!/usr/bin/python3|" ${CMAKE_CURRENT_SOURCE_DIR}/scripts/plot_concordance.py > ${deb_plot}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/scripts/plot_concordance.py
  VERBATIM)
set(deb_plot_man ${CMAKE_CURRENT_BINARY_DIR}/breltaphase-plot.1.gz)
add_custom_command(OUTPUT ${deb_plot_man}
  COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/packaging/breltaphase-plot.1 > ${deb_plot_man}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/breltaphase-plot.1
  VERBATIM)
add_custom_target(deb_plot ALL DEPENDS ${deb_plot} ${deb_plot_man})
install(PROGRAMS ${deb_plot} DESTINATION bin COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${deb_plot_man} DESTINATION share/man/man1
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT deb EXCLUDE_FROM_ALL)

# The MultiQC module where Debian's python3 finds packages, with the egg-info holding its entry
# points, so that Debian's multiqc loads it.
install(DIRECTORY ${MULTIQC_MODULE_DIR}/ DESTINATION lib/python3/dist-packages
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "breltaphase developers <breltaphase@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL deb)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://github.com/breltaphase/breltaphase)
# The host and the plot command's python3; the libraries the plugin was linked against come from
# dpkg-shlibdeps. The plot command alone needs matplotlib, the MultiQC module multiqc.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bcftools, python3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-matplotlib, multiqc")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "bcftools +breltaphase gives the phased heterozygous genotypes of all the
duplicates of one individual (sample duplicates, possibly in several VCF/BCF
inputs) one orientation per site, chosen by the majority sign of a per-sample
allelic-shift FORMAT tag. bcftools +breltaphase-stats reports how the
duplicates agree and proposes flipped regions; breltaphase-plot draws the
report, and its MultiQC module adds the report to a MultiQC page.")
include(CPack)
