# The sandbox flavour: VelmoraSetup.exe with the loopback release server's settings, and
# the whole-installation tests that run it against that server.
#
# The release (program pack, toolchain archive, game package) is made beforehand by
# scripts/lib/sandbox.sh into VELMORA_SANDBOX_RELEASE; the toolchain archive's digest is this
# build's VELMORA_TOOLCHAIN_SHA256.

set(VELMORA_SANDBOX_RELEASE "${CMAKE_BINARY_DIR}/release")
set(VELMORA_SANDBOX_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# The release server listens where this build's settings point.
foreach(h VELMORA_API_HOST VELMORA_WEB_HOST VELMORA_RAW_HOST)
  string(REGEX REPLACE "^.*:" "" _port "${${h}}")
  list(APPEND _velmora_ports ${_port})
endforeach()
string(REPLACE ";" " " _velmora_ports "${_velmora_ports}")
file(WRITE ${CMAKE_BINARY_DIR}/release_ports.txt "${_velmora_ports}\n")

# Runs Install once, headless, as a child that the fault tests can end at any moment, and
# that the fault campaign runs with one fault planned: its allocations and the thread starts
# beneath std::thread go through the fault seam too.
add_executable(install_once tests/sandbox/install_once.cpp tests/sandbox/fault_hooks.cpp)
target_link_libraries(install_once PRIVATE velmora_setup)
target_include_directories(install_once PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(install_once PRIVATE VELMORA_FAULTS)
target_link_options(install_once PRIVATE -municode -Wl,--wrap=pthread_create)

# The same installer as on a drive that keeps no 8.3 names: a test-only link puts a
# short-name query that finds none in place of the platform's; the shipped program has
# no such seam.
add_executable(install_once_no_short_names tests/sandbox/install_once.cpp
  tests/sandbox/no_short_names.cpp)
target_link_libraries(install_once_no_short_names PRIVATE velmora_setup)
target_include_directories(install_once_no_short_names PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(install_once_no_short_names PRIVATE -municode
  -Wl,--wrap=_ZN2bc13ShortPathNameERKNSt7__cxx1112basic_stringIwSt11char_traitsIwESaIwEEE)

add_executable(test_e2e tests/sandbox/test_e2e.cpp resources/velmora.rc)
target_link_libraries(test_e2e PRIVATE velmora_setup GTest::gtest_main)
target_include_directories(test_e2e PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(test_e2e PRIVATE VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  VELMORA_BINARY_DIR="${CMAKE_BINARY_DIR}" VELMORA_SANDBOX_RELEASE="${VELMORA_SANDBOX_RELEASE}")
add_dependencies(test_e2e install_once install_once_no_short_names)

# The fault campaign: one installation per injected fault (tests/sandbox/test_faults.cpp).
add_executable(test_faults tests/sandbox/test_faults.cpp)
target_link_libraries(test_faults PRIVATE velmora_setup GTest::gtest_main)
target_include_directories(test_faults PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(test_faults PRIVATE VELMORA_SANDBOX_RELEASE="${VELMORA_SANDBOX_RELEASE}")
add_dependencies(test_faults install_once)

# Power cuts: one installation cut short per case, its unflushed data lost, then the next
# (tests/sandbox/test_powercut.cpp).
add_executable(test_powercut tests/sandbox/test_powercut.cpp)
target_link_libraries(test_powercut PRIVATE velmora_setup GTest::gtest_main)
target_include_directories(test_powercut PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(test_powercut PRIVATE VELMORA_SANDBOX_RELEASE="${VELMORA_SANDBOX_RELEASE}")
# What the journal keeps of each way of writing a file, from a program built as the product's
# layers are, with the seam in front of every call.
add_executable(journal_child tests/sandbox/journal_child.cpp)
target_link_libraries(journal_child PRIVATE velmora_platform)
target_compile_definitions(journal_child PRIVATE VELMORA_FAULTS)
target_compile_options(journal_child PRIVATE -include ${CMAKE_SOURCE_DIR}/platform/faults.h
  -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
target_link_options(journal_child PRIVATE -municode)
add_dependencies(test_powercut install_once journal_child)

set(_sandbox_env "VELMORA_WINEPREFIX=${VELMORA_SANDBOX_PREFIX}")
add_test(NAME sandbox_up COMMAND ${CMAKE_SOURCE_DIR}/scripts/lib/sandbox-server.sh start
  ${CMAKE_BINARY_DIR} ${VELMORA_SANDBOX_RELEASE})
add_test(NAME sandbox_down COMMAND ${CMAKE_SOURCE_DIR}/scripts/lib/sandbox-server.sh stop
  ${CMAKE_BINARY_DIR} ${VELMORA_SANDBOX_RELEASE})
set_tests_properties(sandbox_up PROPERTIES FIXTURES_SETUP sandbox)
set_tests_properties(sandbox_down PROPERTIES FIXTURES_CLEANUP sandbox)
add_test(NAME test_e2e COMMAND test_e2e --gtest_filter=-FullDisk.*:ReadOnlyDrive.*:ReadOnlyFiles.*)
set_tests_properties(test_e2e PROPERTIES FIXTURES_REQUIRED sandbox ENVIRONMENT "${_sandbox_env}")
add_test(NAME test_faults COMMAND test_faults)
set_tests_properties(test_faults PROPERTIES FIXTURES_REQUIRED sandbox ENVIRONMENT "${_sandbox_env}")
add_test(NAME test_powercut COMMAND test_powercut)
set_tests_properties(test_powercut PROPERTIES FIXTURES_REQUIRED sandbox ENVIRONMENT "${_sandbox_env}")

# Installations onto a small drive and onto read-only media: tmpfs mapped to V: and W: of
# the sandbox's prefix.
add_test(NAME full_disk_up COMMAND ${CMAKE_SOURCE_DIR}/scripts/lib/full-disk.sh up ${CMAKE_BINARY_DIR})
add_test(NAME full_disk_down COMMAND ${CMAKE_SOURCE_DIR}/scripts/lib/full-disk.sh down ${CMAKE_BINARY_DIR})
set_tests_properties(full_disk_up PROPERTIES FIXTURES_SETUP full_disk FIXTURES_REQUIRED sandbox)
set_tests_properties(full_disk_down PROPERTIES FIXTURES_CLEANUP full_disk)
add_test(NAME test_full_disk COMMAND test_e2e --gtest_filter=FullDisk.*)
set_tests_properties(test_full_disk PROPERTIES FIXTURES_REQUIRED "sandbox;full_disk"
  ENVIRONMENT "${_sandbox_env}")
add_test(NAME test_read_only_drive COMMAND test_e2e --gtest_filter=ReadOnlyDrive.*)
set_tests_properties(test_read_only_drive PROPERTIES FIXTURES_REQUIRED "sandbox;full_disk"
  ENVIRONMENT "${_sandbox_env}")

# Installations whose files were left read-only, as a user that is not root (only for such a
# user does Wine refuse to replace or delete a read-only file), in a prefix of that user's
# own that is first told to trust the sandbox's CA.
set(_unprivileged ${CMAKE_SOURCE_DIR}/scripts/lib/unprivileged.sh ${CMAKE_BINARY_DIR}/unprivileged)
string(REPLACE "/" "\\" _ca "Z:${CMAKE_BINARY_DIR}/server/tls/ca.der")
add_test(NAME read_only_files_up COMMAND ${_unprivileged}
  ${CMAKE_SOURCE_DIR}/build/windows/trust_ca.exe ${_ca})
set_tests_properties(read_only_files_up PROPERTIES FIXTURES_SETUP read_only_files
  FIXTURES_REQUIRED sandbox)
add_test(NAME test_read_only_files COMMAND ${_unprivileged} $<TARGET_FILE:test_e2e>
  --gtest_filter=ReadOnlyFiles.*)
set_tests_properties(test_read_only_files PROPERTIES FIXTURES_REQUIRED "sandbox;read_only_files")
