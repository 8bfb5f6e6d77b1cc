# Packages of the installation, made by cpack in the build directory:
# `cpack -G DEB` (a Debian package), `cpack -G TGZ`, and `cpack -G ZIP` for a
# Windows build. Name, version and licence come from the project.
set(CPACK_PACKAGE_NAME opwalk)
set(CPACK_PACKAGE_VENDOR "The Opwalk developers")
# The Maintainer field; the default address is a placeholder (.invalid): set
# -DCPACK_PACKAGE_CONTACT="Name <address>" to package for distribution.
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "The Opwalk developers <opwalk@invalid>")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "split a file into IA-32 instructions")
set(CPACK_PACKAGE_DESCRIPTION [[
Opwalk walks a file from its first byte to its last as IA-32 machine code,
measuring each instruction from its encoding alone, and copies every byte it
walks to !codes.zzz; Oplist lists where the walk splits the file. The walker
is also a C++ library, with a CMake package and a pkg-config file.]])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
# Settings that depend on the generator, read by cpack as it runs each one.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/OpwalkCPackOptions.cmake)

# Debian: opwalk_<version>_<arch>.deb, depending on what dpkg-shlibdeps finds
# the programs and the library need. OpwalkCPackDebian.cmake gives it what
# Debian asks of a package's files: the manual pages gzipped, and a
# machine-readable copyright file and a changelog in its documentation.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/OpwalkCPackDebian.cmake)
set(CPACK_OPWALK_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_OPWALK_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(BUILD_SHARED_LIBS)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
endif()

# Two Debian packages, one per install component: opwalk (the programs, the
# library and its headers: every file installed without a component, the
# component Unspecified), and with -DOPWALK_PYTHON=ON python3-opwalk (the
# component python: the package opwalk, in /usr/lib/python3/dist-packages).
# python/CMakeLists.txt writes what depends on its Python into
# CPACK_OPWALK_PYTHON_SETTINGS, which OpwalkCPackOptions.cmake reads. Archives
# hold every component.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified)
if(OPWALK_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME opwalk)
set(CPACK_DEBIAN_UNSPECIFIED_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-opwalk)
set(CPACK_DEBIAN_PYTHON_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# The first line of each Description is CPACK_PACKAGE_DESCRIPTION_SUMMARY.
set(CPACK_DEBIAN_PYTHON_DESCRIPTION [[
The Python package opwalk: the Opwalk walker over any bytes-like object, with
numpy arrays for the results (every instruction start, a table of their
parts, the length at every offset), and a walk of a whole corpus on Dask.]])
set(CPACK_OPWALK_PYTHON_SETTINGS ${CMAKE_BINARY_DIR}/python/OpwalkCPackPython.cmake)

include(CPack)
