# Run by cpack after it has installed the files to be packed, before it packs
# them; for the Debian packages only. Gzips the manual pages, and writes into
# each package's documentation directory a machine-readable copyright file made
# from LICENSE and a changelog.gz for this version, as Debian's policy asks. The
# Python package moves to /usr/lib/python3/dist-packages, where Debian's
# Python 3 takes the packages of every version.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

# gzip -9n: the best compression, and no name or time stamp in the file, so
# that the same input makes the same package.
function(opwalk_gzip file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

# The Debian files of one package, staged under `root` (its /usr).
function(opwalk_debian_files root package summary)
  file(GLOB pages "${root}/${CPACK_OPWALK_MANDIR}/man*/*.[1-9]")
  foreach(page IN LISTS pages)
    opwalk_gzip("${page}")
  endforeach()

  # The copyright file: LICENSE's copyright line and its text, in the format of
  # https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/ (the MIT
  # licence is named Expat there).
  string(REGEX REPLACE "/opwalk$" "/${package}" doc "${root}/${CPACK_OPWALK_DOCDIR}")
  file(MAKE_DIRECTORY "${doc}")
  file(READ "${CPACK_RESOURCE_FILE_LICENSE}" license)
  if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+[^\n])\n*$")
    message(FATAL_ERROR "${CPACK_RESOURCE_FILE_LICENSE}: no copyright line followed by the licence")
  endif()
  set(holders "${CMAKE_MATCH_1}")
  string(REPLACE "\n\n" "\n.\n" text "${CMAKE_MATCH_2}")  # an empty line is a line of a period
  string(REPLACE "\n" "\n " text " ${text}")                # every line indented
  file(WRITE "${doc}/copyright"
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: Opwalk\n"
    "Upstream-Contact: ${CPACK_PACKAGE_CONTACT}\n"
    "\n"
    "Files: *\n"
    "Copyright: ${holders}\n"
    "License: Expat\n"
    "${text}\n")
  file(REMOVE "${doc}/LICENSE")  # the copyright file holds it

  # The changelog of a package built from its own source, one entry for this
  # version. Its date honours SOURCE_DATE_EPOCH, for a reproducible package.
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE "${doc}/changelog"
    "${package} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n"
    "\n"
    "  * Opwalk ${CPACK_PACKAGE_VERSION}: ${summary}.\n"
    "\n"
    " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")
  opwalk_gzip("${doc}/changelog")
endfunction()

# With one package per component, each is staged in a directory named after
# its component: Unspecified for opwalk, python for python3-opwalk.
set(top "${CPACK_TEMPORARY_DIRECTORY}")
if(CPACK_DEB_COMPONENT_INSTALL)
  set(top "${CPACK_TEMPORARY_DIRECTORY}/Unspecified")
endif()
opwalk_debian_files("${top}${CPACK_PACKAGING_INSTALL_PREFIX}" opwalk "Opwalk, Oplist and the walker library")

set(python "${CPACK_TEMPORARY_DIRECTORY}/python${CPACK_PACKAGING_INSTALL_PREFIX}")
if(CPACK_DEB_COMPONENT_INSTALL AND IS_DIRECTORY "${python}")
  file(GLOB versioned LIST_DIRECTORIES true "${python}/lib/python3.*/*-packages/opwalk")
  if(NOT versioned)
    message(FATAL_ERROR "python3-opwalk: no package opwalk under ${python}/lib/python3.*")
  endif()
  file(MAKE_DIRECTORY "${python}/lib/python3/dist-packages")
  file(RENAME "${versioned}" "${python}/lib/python3/dist-packages/opwalk")
  get_filename_component(versioned_dir "${versioned}" DIRECTORY)
  get_filename_component(versioned_dir "${versioned_dir}" DIRECTORY)
  file(REMOVE_RECURSE "${versioned_dir}")
  opwalk_debian_files("${python}" python3-opwalk "the Python package opwalk")
endif()
