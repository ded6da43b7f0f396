# The Debian package, made by cpack -G DEB in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr -DQUORRAL_PYTHONDIR=lib/python3/dist-packages
# -DQUORRAL_PYTHONONPATH=ON -DQUORRAL_DEB=ON (scripts/deb.sh does it):
# quorral_VERSION_ARCH.deb.

# What the programs and the cohort need at run time beyond the shared
# libraries that the programs link (dpkg-shlibdeps finds those: the NIfTI
# library, libdeflate, zlib, the C++ runtime, and ITK's for the module
# quorral-seedgrow.so that the step loads), one package an entry: a
# DICOM series' converter and GDCM's tools for the encodings it cannot
# read, the cohort's Python.  A library or Python module that the code
# comes to use goes here.
set(QUORRAL_DEB_DEPENDS
  dcm2niix
  libgdcm-tools
  python3)
# Only for some ways of running: the report's checks in a browser,
# Snakemake for the workflow, Slurm's clients for --backend slurm.
set(QUORRAL_DEB_SUGGESTS
  chromium
  snakemake
  slurm-client)

if(QUORRAL_DEB)
  # Debian's documents of the package.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright
    DESTINATION ${CMAKE_INSTALL_DOCDIR} PERMISSIONS ${QUORRAL_READABLE})
  set(changelog ${CMAKE_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND gzip -9nc ${CMAKE_CURRENT_LIST_DIR}/changelog > ${changelog}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog VERBATIM)
  add_custom_target(debchangelog ALL DEPENDS ${changelog})
  install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR} PERMISSIONS ${QUORRAL_READABLE})
endif()

set(CPACK_PACKAGE_NAME quorral)
set(CPACK_PACKAGE_VERSION ${QUORRAL_VERSION})
# The maintainer as the changelog's newest entry names them: the
# project's own address, never a build machine's identity.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog trailer REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- (.*>)  .*$" "\\1" CPACK_PACKAGE_CONTACT "${trailer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "seed points for segmenting head CT and MR scans")
set(CPACK_PACKAGE_DESCRIPTION "quorral finds, in a head CT or MR scan, a seed point beside the
image's middle for the region growing that segments it, and writes a
seed box file and a picture of where the seed landed. quorral-cohort
runs a folder of scans (NIfTI files, DICOM series, image pairs) on a
workstation, a Slurm cluster or through Snakemake, into one table of
seeds and an HTML report to check and correct them by eye.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${QUORRAL_DEB_DEPENDS}")
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_SUGGESTS "${QUORRAL_DEB_SUGGESTS}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)
