# Remote addresses and expected digests are build settings.
# test and sandbox builds point at loopback fixtures; a release build must be given the
# real values at configure time and refuses to configure without them.

set(VELMORA_API_HOST "" CACHE STRING "Host (and optional :port) of the code-hosting service's API")
set(VELMORA_WEB_HOST "" CACHE STRING "Host (and optional :port) of the service's web site")
set(VELMORA_RAW_HOST "" CACHE STRING "Host (and optional :port) of the service's raw-file host")
set(VELMORA_REPO_OWNER "" CACHE STRING "Owner of the project's repository")
set(VELMORA_REPO_NAME "" CACHE STRING "Name of the project's repository")
set(VELMORA_TOOLCHAIN_ACCOUNT "" CACHE STRING "Account that publishes the toolchain releases")
set(VELMORA_TOOLCHAIN_SHA256 "" CACHE STRING "SHA-256 of the toolchain archive (64 lowercase hex digits)")
set(VELMORA_TOOLCHAIN_LONGEST_PATH "" CACHE STRING
  "Characters in the toolchain archive's longest entry name (scripts/longest-entry.py ARCHIVE)")
set(VELMORA_GAME_MODULE_SHA1 "" CACHE STRING "SHA-1 of the supported game module (40 lowercase hex digits)")

set(_velmora_settings VELMORA_API_HOST VELMORA_WEB_HOST VELMORA_RAW_HOST VELMORA_REPO_OWNER
  VELMORA_REPO_NAME VELMORA_TOOLCHAIN_ACCOUNT VELMORA_TOOLCHAIN_SHA256
  VELMORA_TOOLCHAIN_LONGEST_PATH VELMORA_GAME_MODULE_SHA1)

if(NOT VELMORA_FLAVOUR MATCHES "^(test|sandbox|release)$")
  message(FATAL_ERROR "VELMORA_FLAVOUR must be test, sandbox or release, not '${VELMORA_FLAVOUR}'")
endif()

if(VELMORA_FLAVOUR STREQUAL "release")
  foreach(s ${_velmora_settings})
    if("${${s}}" STREQUAL "")
      message(FATAL_ERROR "A release build needs -D${s}=... (no default for release builds)")
    endif()
  endforeach()
else()
  # Loopback fixtures: the servers listen on localhost (ports: settings-<flavour>.cmake).
  include(${CMAKE_CURRENT_LIST_DIR}/settings-${VELMORA_FLAVOUR}.cmake)
  foreach(s ${_velmora_settings})
    if("${${s}}" STREQUAL "")
      set(${s} "${VELMORA_DEFAULT_${s}}")
    endif()
  endforeach()
endif()

# The values are pasted into string literals and URLs: a host is a name with an optional
# port (no scheme, no slash), the others are single path segments.
foreach(h VELMORA_API_HOST VELMORA_WEB_HOST VELMORA_RAW_HOST)
  if(NOT "${${h}}" MATCHES "^[A-Za-z0-9.-]+(:[0-9]+)?$")
    message(FATAL_ERROR "${h} must be a host name with an optional :port, not '${${h}}'")
  endif()
  # Test and sandbox builds never leave the machine (a cached release value must not
  # sneak into them when the flavour changes).
  if(NOT VELMORA_FLAVOUR STREQUAL "release" AND NOT "${${h}}" MATCHES "^localhost:[0-9]+$")
    message(FATAL_ERROR "${h} must be localhost:<port> in a ${VELMORA_FLAVOUR} build")
  endif()
endforeach()
foreach(n VELMORA_REPO_OWNER VELMORA_REPO_NAME VELMORA_TOOLCHAIN_ACCOUNT)
  if(NOT "${${n}}" MATCHES "^[A-Za-z0-9._-]+$")
    message(FATAL_ERROR "${n} must be one name of letters, digits, '.', '_' or '-'")
  endif()
endforeach()

foreach(d VELMORA_TOOLCHAIN_SHA256 VELMORA_GAME_MODULE_SHA1)
  if(NOT "${${d}}" MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "${d} must be lowercase hexadecimal")
  endif()
endforeach()
string(LENGTH "${VELMORA_TOOLCHAIN_SHA256}" _len)
if(NOT _len EQUAL 64)
  message(FATAL_ERROR "VELMORA_TOOLCHAIN_SHA256 must have 64 digits")
endif()
string(LENGTH "${VELMORA_GAME_MODULE_SHA1}" _len)
if(NOT _len EQUAL 40)
  message(FATAL_ERROR "VELMORA_GAME_MODULE_SHA1 must have 40 digits")
endif()

# The archive is fixed by its digest, and so is its deepest path: the install folder must
# leave room for it within MAX_PATH (backend/toolchain.cpp), and a short folder such as
# C:\Velmora must still fit.
if(NOT "${VELMORA_TOOLCHAIN_LONGEST_PATH}" MATCHES "^[1-9][0-9]*$"
   OR VELMORA_TOOLCHAIN_LONGEST_PATH GREATER 200)
  message(FATAL_ERROR "VELMORA_TOOLCHAIN_LONGEST_PATH must be a number of characters up to 200")
endif()

# A folder cannot be renamed while any file under it is open, and a virus scanner takes a
# while over a few thousand freshly written files: a rename waits about a minute for it.
# The test build's tests of a hold that never ends wait less; their brief holds outlast the
# few seconds that a single file's move waits.
if(VELMORA_FLAVOUR STREQUAL "test")
  set(VELMORA_FOLDER_HOLD_MS 20000)
else()
  set(VELMORA_FOLDER_HOLD_MS 60000)
endif()

set(VELMORA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(VELMORA_SETTINGS_CPP ${VELMORA_GENERATED_DIR}/settings.cpp)
configure_file(${CMAKE_SOURCE_DIR}/backend/settings.cpp.in ${VELMORA_SETTINGS_CPP} @ONLY)

# The release's version, as the program's version block (the file's Properties) shows it:
# three or four numbers up to 65535; a missing fourth is 0.
set(VELMORA_VERSION "${PROJECT_VERSION}" CACHE STRING "Version of the release (e.g. 1.0.18)")
if(NOT VELMORA_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+(\\.[0-9]+)?$")
  message(FATAL_ERROR "VELMORA_VERSION must be three or four numbers such as 1.0.18, not '${VELMORA_VERSION}'")
endif()
string(REPLACE "." ";" _parts "${VELMORA_VERSION}.0")
list(SUBLIST _parts 0 4 _parts)
foreach(n ${_parts})
  if(n GREATER 65535)
    message(FATAL_ERROR "VELMORA_VERSION's numbers must be at most 65535, not '${VELMORA_VERSION}'")
  endif()
endforeach()
string(REPLACE ";" ", " VELMORA_VERSION_NUMBERS "${_parts}")
set(VELMORA_VERSION_H ${VELMORA_GENERATED_DIR}/velmora_version.h)
configure_file(${CMAKE_SOURCE_DIR}/resources/velmora_version.h.in ${VELMORA_VERSION_H} @ONLY)
# windres leaves no record of what it included.
set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/velmora.rc PROPERTIES
  OBJECT_DEPENDS ${VELMORA_VERSION_H})
