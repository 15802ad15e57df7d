# Cross build: the product, its tests under Wine, and the test stand-ins.

set(VELMORA_FLAVOUR "test" CACHE STRING "Settings flavour: test, sandbox or release")
set_property(CACHE VELMORA_FLAVOUR PROPERTY STRINGS test sandbox release)
include(cmake/settings.cmake)

enable_language(RC)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
# One self-contained exe: no libstdc++/winpthread DLL beside it. No link time in the PE
# header, so that the same sources and settings give the same program, byte for byte.
add_link_options(-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp)

# The loader takes a statically imported DLL that is not one of Windows' known DLLs from
# the program's own folder first, before the program's first line runs; the setup is run
# from Downloads. These DLLs are delay-loaded instead: each is loaded at its first call,
# after the entry point has restricted the search to the system folder. The delay-import
# libraries are made from MinGW's import libraries, with every function they name.
# comctl32 is still the version 6 that the manifest asks for: the process's activation
# context redirects a later load just as it does a static import.
# scripts/lib/check-imports.py (run after the program's link) holds the known DLLs.
set(VELMORA_DELAY_DIR ${CMAKE_BINARY_DIR}/delayimp)
file(MAKE_DIRECTORY ${VELMORA_DELAY_DIR})
# uxtheme and dwmapi are not linked at all: the wizard looks them up and does without them.
set(VELMORA_DELAY_LOADED winhttp bcrypt comctl32 msimg32)
foreach(lib ${VELMORA_DELAY_LOADED})
  find_library(VELMORA_IMPORT_LIB_${lib} NAMES ${lib} REQUIRED)
  set(_implib ${VELMORA_IMPORT_LIB_${lib}})
  set(_delaylib ${VELMORA_DELAY_DIR}/lib${lib}.a)
  if(NOT EXISTS ${_delaylib} OR ${_implib} IS_NEWER_THAN ${_delaylib})
    execute_process(COMMAND ${CMAKE_DLLTOOL} --identify ${_implib}
      OUTPUT_VARIABLE _dll OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    # An import library's functions are its text symbols (the call thunks).
    execute_process(COMMAND ${CMAKE_NM} --defined-only ${_implib}
      OUTPUT_VARIABLE _symbols COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "[0-9a-f]+ T [^\n]+" _thunks "${_symbols}")
    list(TRANSFORM _thunks REPLACE "^[0-9a-f]+ T " "")
    list(SORT _thunks)
    list(JOIN _thunks "\n" _exports)
    file(WRITE ${VELMORA_DELAY_DIR}/${lib}.def "LIBRARY \"${_dll}\"\nEXPORTS\n${_exports}\n")
    execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${VELMORA_DELAY_DIR}/${lib}.def
      --dllname ${_dll} --output-delaylib ${_delaylib}.part COMMAND_ERROR_IS_FATAL ANY)
    file(RENAME ${_delaylib}.part ${_delaylib})
  endif()
  set(VELMORA_DELAY_${lib} ${_delaylib})
endforeach()

include(cmake/layers.cmake)
velmora_layer(velmora_platform platform
  SOURCES ${VELMORA_PLATFORM_PORTABLE_SOURCES} ${VELMORA_PLATFORM_WIN32_SOURCES}
  LAYERS shell32 ole32 shlwapi ntdll)
target_compile_definitions(velmora_platform PRIVATE VELMORA_FOLDER_HOLD_MS=${VELMORA_FOLDER_HOLD_MS})
# The delay-load failure hook (platform/delay_load.cpp) in every program of the layers:
# nothing calls into its file, so the link is told to look for the hook's variable there.
target_link_options(velmora_platform INTERFACE -Wl,--undefined=__pfnDliFailureHook2)
velmora_layer(velmora_readers readers
  SOURCES ${VELMORA_READERS_PORTABLE_SOURCES} ${VELMORA_READERS_WIN32_SOURCES}
  LAYERS velmora_platform)
velmora_layer(velmora_backend backend
  SOURCES ${VELMORA_BACKEND_PORTABLE_SOURCES} ${VELMORA_BACKEND_WIN32_SOURCES}
    ${VELMORA_SETTINGS_CPP}
  LAYERS velmora_readers ${VELMORA_DELAY_winhttp} ${VELMORA_DELAY_bcrypt} shell32 ole32 uuid
    shlwapi ntdll)
velmora_layer(velmora_setup setup SOURCES ${VELMORA_SETUP_SOURCES}
  LAYERS velmora_backend ${VELMORA_DELAY_comctl32} comdlg32 gdi32 user32 ${VELMORA_DELAY_msimg32})
# The resources' version header is generated (cmake/settings.cmake).
target_include_directories(velmora_setup PUBLIC ${VELMORA_GENERATED_DIR})

# The fault seam (platform/faults.h) in the test and sandbox builds: every source of the
# product's layers sees it first, and its call sites are named relative to the source root.
# A release build compiles none of it.
if(NOT VELMORA_FLAVOUR STREQUAL "release")
  target_sources(velmora_platform PRIVATE platform/faults.cpp)
  foreach(l velmora_platform velmora_readers velmora_backend velmora_setup)
    target_compile_definitions(${l} PRIVATE VELMORA_FAULTS)
    target_compile_options(${l} PRIVATE -include ${CMAKE_SOURCE_DIR}/platform/faults.h
      -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
  endforeach()
endif()

add_executable(VelmoraSetup WIN32 setup/main.cpp resources/velmora.rc)
target_link_libraries(VelmoraSetup PRIVATE velmora_setup)
# The entry point restricts the DLL search before the C runtime starts (setup/main.cpp).
# No symbol table: it names the object files by their paths in the build folder, and the
# same program must come out of any folder.
target_link_options(VelmoraSetup PRIVATE -municode -Wl,--entry=VelmoraStartup -s)
set_target_properties(VelmoraSetup PROPERTIES OUTPUT_NAME VelmoraSetup)
string(JOIN "," _delay_loaded ${VELMORA_DELAY_LOADED})
target_compile_definitions(VelmoraSetup PRIVATE VELMORA_DELAY_LOADED="${_delay_loaded}")
# The shipped program imports nothing statically but known DLLs; the link fails otherwise.
add_custom_command(TARGET VelmoraSetup POST_BUILD
  COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/lib/check-imports.py ${CMAKE_OBJDUMP}
    $<TARGET_FILE:VelmoraSetup>
  VERBATIM)

# GoogleTest from the sources that Debian's libgtest-dev installs.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

function(velmora_test source)
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source} ${ARGN})
  target_link_libraries(${name} PRIVATE velmora_setup GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VELMORA_BINARY_DIR="${CMAKE_BINARY_DIR}" VELMORA_UPSTREAM_DIR="${VELMORA_UPSTREAM_DIR}")
  add_dependencies(${name} velmora_fixtures)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wineprefix)
endfunction()

# The sandbox build holds the product and the whole-installation tests only.
if(VELMORA_FLAVOUR STREQUAL "sandbox")
  include(cmake/sandbox.cmake)
  return()
endif()

foreach(t ${VELMORA_PORTABLE_TESTS} ${VELMORA_WIN32_TESTS})
  velmora_test(${t})
endforeach()

# DLLs beside the program under the names of those it loads: a marker DLL copied under
# each name, and the program itself.
add_library(marker SHARED tests/planted/marker_dll.c)
set_target_properties(marker PROPERTIES PREFIX "")
velmora_test(tests/test_planted_dlls.cpp)
target_compile_definitions(test_planted_dlls PRIVATE VELMORA_DELAY_LOADED="${_delay_loaded}")
add_dependencies(test_planted_dlls marker VelmoraSetup)

# A delay-loaded call that cannot be had: delay-import libraries of a DLL that no system
# has and of functions that the system's DLLs lack, one per library (the hook answers by
# the DLL's name).
set(_absent "velmora-absent.dll VelmoraAbsentCall" "msimg32.dll VelmoraAbsentDraw"
  "bcrypt.dll BCryptVelmoraAbsent" "uxtheme.dll VelmoraAbsentTheme")
set(_absent_libs)
foreach(pair ${_absent})
  string(REPLACE " " ";" pair ${pair})
  list(GET pair 0 _dll)
  list(GET pair 1 _function)
  set(_lib ${VELMORA_DELAY_DIR}/libabsent-${_function}.a)
  file(WRITE ${_lib}.def "LIBRARY \"${_dll}\"\nEXPORTS\n${_function}\n")
  execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${_lib}.def --dllname ${_dll}
    --output-delaylib ${_lib} COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND _absent_libs ${_lib})
endforeach()
target_link_libraries(test_delay_load PRIVATE ${_absent_libs})
add_dependencies(test_delay_load VelmoraSetup)

# Out-of-memory on a chosen allocation, and the peak of the memory in use: a replacement
# operator new in these test programs only.
foreach(t test_zip test_build test_toolchain)
  target_sources(${t} PRIVATE tests/support/failing_allocator.cpp)
endforeach()

# The wizard's tests and its picture maker run with the program's resources: its manifest
# (common controls 6, DPI awareness) and icon, so the window behaves as in the program.
target_sources(test_wizard PRIVATE resources/velmora.rc)
add_executable(wizard_pictures tests/tools/wizard_pictures.cpp resources/velmora.rc)
target_link_libraries(wizard_pictures PRIVATE velmora_setup)
target_include_directories(wizard_pictures PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(wizard_pictures PRIVATE -municode)
# Test packages from our own STFS writer, written natively into the build folder before
# the tests run (the large ones are sparse files).
set(VELMORA_STFS_FIXTURES ${CMAKE_BINARY_DIR}/stfs_fixtures)
add_custom_command(OUTPUT ${VELMORA_STFS_FIXTURES}/done
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/fixtures/stfs_writer.py fixtures ${VELMORA_STFS_FIXTURES}
  COMMAND ${CMAKE_COMMAND} -E touch ${VELMORA_STFS_FIXTURES}/done
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/fixtures/stfs_writer.py ${CMAKE_SOURCE_DIR}/tests/fixtures/make_module.py
  COMMENT "Writing the test packages")
add_custom_target(stfs_fixtures ALL DEPENDS ${VELMORA_STFS_FIXTURES}/done)
# The test toolchain archive, which the loopback server hands out as the release download;
# its SHA-256 is the test builds' toolchain digest.
set(VELMORA_TOOLCHAIN_FIXTURE ${CMAKE_BINARY_DIR}/fixtures/llvm-mingw-20261117-ucrt-x86_64.zip)
add_custom_command(OUTPUT ${VELMORA_TOOLCHAIN_FIXTURE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fixtures
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/fixtures/make_toolchain.py ${VELMORA_TOOLCHAIN_FIXTURE}
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/fixtures/make_toolchain.py
  COMMENT "Writing the test toolchain archive")
add_custom_target(toolchain_fixture ALL DEPENDS ${VELMORA_TOOLCHAIN_FIXTURE})

# The Wine side of bench/stfs_bench.sh (not built by default: it is no part of the tests).
add_executable(wintool_stfs EXCLUDE_FROM_ALL bench/wintool_stfs.cpp)
target_link_libraries(wintool_stfs PRIVATE velmora_backend psapi)
target_include_directories(wintool_stfs PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(wintool_stfs PRIVATE -municode)

# The loopback HTTP/HTTPS server of the network tests, one per ctest run. Besides its free
# ports it serves the API, web and raw-file hosts of the build's settings, which in test
# and sandbox builds are localhost:<port>; a release build's tests get no such listeners
# and skip what needs them, so that no test ever reaches the real service.
set(VELMORA_HTTP_STATE ${CMAKE_BINARY_DIR}/httpfixture)
set(_velmora_http_args --owner ${VELMORA_REPO_OWNER} --repo ${VELMORA_REPO_NAME}
  --account ${VELMORA_TOOLCHAIN_ACCOUNT})
if(NOT VELMORA_FLAVOUR STREQUAL "release")
  foreach(h API WEB RAW)
    string(REGEX REPLACE "^.*:" "" _port "${VELMORA_${h}_HOST}")
    string(TOLOWER ${h} _name)
    list(APPEND _velmora_http_args --fixed ${_name}=${_port})
  endforeach()
endif()
add_test(NAME http_server_start COMMAND ${CMAKE_SOURCE_DIR}/tests/fixtures/http_fixture.sh start
  ${VELMORA_HTTP_STATE} ${_velmora_http_args})
add_test(NAME http_server_stop COMMAND ${CMAKE_SOURCE_DIR}/tests/fixtures/http_fixture.sh stop
  ${VELMORA_HTTP_STATE})
set_tests_properties(http_server_start PROPERTIES FIXTURES_SETUP http_server)
set_tests_properties(http_server_stop PROPERTIES FIXTURES_CLEANUP http_server)
# The tests share the server's state folder (the repository files, the request record).
foreach(t ${VELMORA_HTTP_TESTS})
  get_filename_component(name ${t} NAME_WE)
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "wineprefix;http_server"
    RESOURCE_LOCK http_server)
  target_link_libraries(${name} PRIVATE crypt32)  # to trust the server's test CA
endforeach()
# The driver's tests expect nobody to answer on those hosts: never alongside the above.
if(TEST test_install)
  set_tests_properties(test_install PROPERTIES RESOURCE_LOCK http_server)
endif()

# Download throughput under Wine against curl (bench/download.sh runs it; not a test).
add_executable(download_bench bench/download_bench.cpp)
target_link_libraries(download_bench PRIVATE velmora_backend crypt32 ws2_32)
target_include_directories(download_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(download_bench PRIVATE -municode)

# Stand-ins for the outside programs, one executable per file. The recompiler's takes its
# arguments through a narrow main, as the real tool does; the others are wide.
file(GLOB VELMORA_STANDINS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/standins/*.cpp)
foreach(s ${VELMORA_STANDINS})
  get_filename_component(name ${s} NAME_WE)
  add_executable(${name} ${s})
  if(NOT name STREQUAL "recompiler")
    target_link_options(${name} PRIVATE -municode)
  endif()
endforeach()

# Runs one child through bc::RunWait, for the test that ends the parent mid-way.
add_executable(runwait_host tests/tools/runwait_host.cpp)
target_link_libraries(runwait_host PRIVATE velmora_backend)
target_include_directories(runwait_host PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(runwait_host PRIVATE -municode)
add_dependencies(test_process runwait_host child)
# The tests of files held by another program run the holder stand-in.
foreach(t test_pack test_stfs test_game_stage test_toolchain test_build test_remove_tree
    test_install)
  add_dependencies(${t} holder)
endforeach()

# Read-only files of the setup's own, as an unprivileged user with a Wine prefix of its
# own: only for such a user does Wine refuse to replace or delete a read-only file.
add_executable(test_read_only tests/test_read_only.cpp)
target_link_libraries(test_read_only PRIVATE velmora_setup GTest::gtest_main)
target_include_directories(test_read_only PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(test_read_only PRIVATE VELMORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(test_read_only compiler)
add_test(NAME test_read_only COMMAND ${CMAKE_SOURCE_DIR}/scripts/lib/unprivileged.sh
  ${CMAKE_BINARY_DIR}/unprivileged $<TARGET_FILE:test_read_only>)
# Its installation, too, expects nobody to answer on the test hosts.
set_tests_properties(test_read_only PROPERTIES RESOURCE_LOCK http_server)

# The private Wine prefix comes up once, before any test runs under Wine.
add_test(NAME wineprefix COMMAND ${CMAKE_SOURCE_DIR}/scripts/lib/wine-prefix.sh ${CMAKE_BINARY_DIR}/wineprefix)
set_tests_properties(wineprefix PROPERTIES FIXTURES_SETUP wineprefix)
# The wizard's texts measured again on a screen of 144 DPI: a screen's DPI belongs to the
# prefix, so this run has a prefix of its own.
add_test(NAME wineprefix_144dpi COMMAND ${CMAKE_SOURCE_DIR}/scripts/lib/wine-prefix.sh
  ${CMAKE_BINARY_DIR}/wineprefix-144dpi 144)
set_tests_properties(wineprefix_144dpi PROPERTIES FIXTURES_SETUP wineprefix_144dpi)
add_test(NAME test_wizard_144dpi COMMAND ${CMAKE_COMMAND} -E env
  VELMORA_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-144dpi ${CMAKE_SOURCE_DIR}/scripts/lib/wine-run.sh
  $<TARGET_FILE:test_wizard> --gtest_filter=Wizard.EveryTextFitsItsControl)
set_tests_properties(test_wizard_144dpi PROPERTIES FIXTURES_REQUIRED wineprefix_144dpi)

# Sandbox tools: the launcher stand-in of the sandbox pack, the CA trust tool and the
# wizard driver of the demo.
add_executable(velmora_launcher WIN32 tests/sandbox/velmora_launcher.cpp)
target_link_options(velmora_launcher PRIVATE -municode)
add_executable(trust_ca tests/sandbox/trust_ca.cpp)
target_link_options(trust_ca PRIVATE -municode)
target_link_libraries(trust_ca PRIVATE crypt32)
add_executable(drive_wizard tests/sandbox/drive_wizard.cpp)
target_link_options(drive_wizard PRIVATE -municode)
# Times ExtractZip inside the process for bench/run_zip_bench.sh (a tool, not a test).
add_executable(zip_extract_time bench/zip_extract_time.cpp)
target_link_libraries(zip_extract_time PRIVATE velmora_backend psapi)
target_include_directories(zip_extract_time PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(zip_extract_time PRIVATE -municode)
# Times the toolchain's check of a tree in place (bench/toolchain_check_bench.sh).
add_executable(toolchain_check_time EXCLUDE_FROM_ALL bench/toolchain_check_time.cpp)
target_link_libraries(toolchain_check_time PRIVATE velmora_backend)
target_include_directories(toolchain_check_time PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(toolchain_check_time PRIVATE -municode)

# The Wine side of bench/build_bench.sh (not built by default: it is no part of the tests).
add_executable(wintool_build EXCLUDE_FROM_ALL bench/wintool_build.cpp)
target_link_libraries(wintool_build PRIVATE velmora_backend)
target_include_directories(wintool_build PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(wintool_build PRIVATE -municode
  # Times every bc::RunWait the product makes (see the benchmark's source).
  -Wl,--wrap=_ZN2bc7RunWaitERKNSt7__cxx1112basic_stringIwSt11char_traitsIwESaIwEEES7_PNS_4SinkEPS5_)
target_compile_definitions(wintool_build PRIVATE VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  VELMORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
