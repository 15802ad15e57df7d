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
  "Characters in the toolchain archive's longest entry name (scripts/lib/longest-entry.py ARCHIVE)")
set(VELMORA_TOOLCHAIN_ARCHIVE_BYTES "" CACHE STRING "Size of the toolchain archive in bytes")
set(VELMORA_TOOLCHAIN_UNPACKED_BYTES "" CACHE STRING
  "Bytes the toolchain archive's files take unpacked (scripts/lib/unpacked-size.py ARCHIVE)")
set(VELMORA_GAME_MODULE_SHA1 "" CACHE STRING "SHA-1 of the supported game module (40 lowercase hex digits)")

set(_velmora_settings VELMORA_API_HOST VELMORA_WEB_HOST VELMORA_RAW_HOST VELMORA_REPO_OWNER
  VELMORA_REPO_NAME VELMORA_TOOLCHAIN_ACCOUNT VELMORA_TOOLCHAIN_SHA256
  VELMORA_TOOLCHAIN_LONGEST_PATH VELMORA_TOOLCHAIN_ARCHIVE_BYTES VELMORA_TOOLCHAIN_UNPACKED_BYTES
  VELMORA_GAME_MODULE_SHA1)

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
# leave room for it within MAX_PATH. LongestInstallFolder (backend/toolchain.cpp) allows
# MAX_PATH - 1 characters less the deepest path below the install folder, the archive's
# entry under \_tools\unpacking\ among them; the same sum here keeps a short folder such as
# C:\Velmora within that allowance, and the unsigned subtraction there from wrapping.
set(_max_path 260)
string(LENGTH "\\_tools\\unpacking\\" _below_install)
string(LENGTH "C:\\Velmora" _shortest_folder)
math(EXPR _longest_entry "${_max_path} - 1 - ${_below_install} - ${_shortest_folder}")
if(NOT "${VELMORA_TOOLCHAIN_LONGEST_PATH}" MATCHES "^[1-9][0-9]*$"
   OR VELMORA_TOOLCHAIN_LONGEST_PATH GREATER _longest_entry)
  message(FATAL_ERROR "VELMORA_TOOLCHAIN_LONGEST_PATH is '${VELMORA_TOOLCHAIN_LONGEST_PATH}', "
    "but it must be a number of characters from 1 to ${_longest_entry}: below the install "
    "folder, \\_tools\\unpacking\\ (${_below_install} characters) and the toolchain's longest "
    "entry must leave room within MAX_PATH (${_max_path}) for an install folder as short as "
    "C:\\Velmora (${_shortest_folder} characters).")
endif()
# So are its size and the room its files take unpacked, which the check of the drive's free
# space before any download counts (backend/room.cpp).
foreach(b VELMORA_TOOLCHAIN_ARCHIVE_BYTES VELMORA_TOOLCHAIN_UNPACKED_BYTES)
  string(LENGTH "${${b}}" _len)
  if(NOT "${${b}}" MATCHES "^[1-9][0-9]*$" OR _len GREATER 12)
    message(FATAL_ERROR "${b} must be a number of bytes (at most 12 digits)")
  endif()
endforeach()

# The room an installation takes beyond the build tools and the game: the program pack's
# download beside its unpacked files (some tens of MB), the recompiled sources and the
# objects compiled from them, which stand side by side until the compile ends (a few hundred
# MB), and the game executable beside the one it replaces. The test and sandbox builds'
# packs and stand-in builds take a few MB, and the sandbox's small drive must let an
# installation past the check for its tests of a disk that fills up midway.
if(VELMORA_FLAVOUR STREQUAL "release")
  set(VELMORA_WORKING_ROOM_MB 1024)
else()
  set(VELMORA_WORKING_ROOM_MB 4)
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
