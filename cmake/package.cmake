# The release a technician takes (make package): dist/kv7memtest-<version>-win32.zip with the
# shipped Kv7Memtest.exe, the engine probe Kv7Probe.exe, the report reader where the build has
# it, a read-me and SHA256SUMS.
# The same commit gives the same bytes: the programs carry no link time (mingw-w64-common.cmake)
# and cmake/package/make_zip.py gives every entry the commit's time.
if(NOT (WIN32 AND CMAKE_SYSTEM_PROCESSOR STREQUAL x86 AND NOT KV7_SIMULATED_CARD))
  return()
endif()
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(STATUS "No Python 3: no release zip")
  return()
endif()

set(KV7_PACKAGE_OUTPUT ${PROJECT_SOURCE_DIR}/dist/kv7memtest-${PROJECT_VERSION}-win32.zip
    CACHE FILEPATH "Where make package writes the release zip")
set(KV7_PACKAGE_PROGRAMS kv7memtest kv7probe)
if(TARGET kv7report)
  list(APPEND KV7_PACKAGE_PROGRAMS kv7report)
endif()
set(KV7_PACKAGE_FILES)
foreach(program ${KV7_PACKAGE_PROGRAMS})
  list(APPEND KV7_PACKAGE_FILES $<TARGET_FILE:${program}>)
endforeach()

add_custom_target(release_zip
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/package/make_zip.py
          --root ${PROJECT_SOURCE_DIR} --readme ${CMAKE_CURRENT_LIST_DIR}/package/ReadMe.txt
          --output ${KV7_PACKAGE_OUTPUT} ${KV7_PACKAGE_FILES}
  DEPENDS ${KV7_PACKAGE_PROGRAMS}
  VERBATIM)
