# Read by cpack before it runs each generator. An archive may be unpacked
# anywhere, so its opwalk.pc names the prefix relative to its own place (see
# OpwalkPkgConfig.cmake.in); a Debian package's names /usr.
if(CPACK_GENERATOR MATCHES "^(ZIP|7Z|TGZ|TBZ2|TXZ|TZST|TZ|STGZ)$")
  set(ENV{OPWALK_PC_RELOCATABLE} 1)
else()
  unset(ENV{OPWALK_PC_RELOCATABLE})
endif()

# What python3-opwalk depends on, written for the Python it was built for.
if(CPACK_GENERATOR STREQUAL "DEB")
  include("${CPACK_OPWALK_PYTHON_SETTINGS}" OPTIONAL)
endif()
