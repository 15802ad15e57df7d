# Source lists shared by the Windows and the native build.
# Portable sources are pure C++ over bytes and build everywhere; the Win32 ones only
# in the cross build.

# Layer by layer, from the floor up (cmake/layers.cmake).
set(VELMORA_PLATFORM_PORTABLE_SOURCES
  platform/text.cpp
)
set(VELMORA_READERS_PORTABLE_SOURCES
  readers/stfs_format.cpp
  readers/inflate.cpp
  readers/zip_dir.cpp
)
set(VELMORA_BACKEND_PORTABLE_SOURCES
  backend/manifest_parse.cpp
)
set(VELMORA_PORTABLE_SOURCES ${VELMORA_PLATFORM_PORTABLE_SOURCES}
  ${VELMORA_READERS_PORTABLE_SOURCES} ${VELMORA_BACKEND_PORTABLE_SOURCES})

set(VELMORA_PLATFORM_WIN32_SOURCES
  platform/text_win.cpp
  platform/narrow_path.cpp
  platform/disk.cpp
  platform/held.cpp
  platform/remove_tree.cpp
  platform/paths.cpp
  platform/delay_load.cpp
)
set(VELMORA_READERS_WIN32_SOURCES
  readers/mapped_read.cpp
  readers/zip.cpp
  readers/stfs.cpp
)
set(VELMORA_BACKEND_WIN32_SOURCES
  backend/digest.cpp
  backend/download.cpp
  backend/manifest.cpp
  backend/pack.cpp
  backend/process.cpp
  backend/toolchain.cpp
  backend/room.cpp
  backend/rebuild.cpp
  backend/link.cpp
)

# The wizard and the install driver (VelmoraSetup.exe and the tests that drive it).
set(VELMORA_SETUP_SOURCES
  setup/channel.cpp
  setup/install.cpp
  setup/program_files.cpp
  setup/game_record.cpp
  setup/game_stage.cpp
  setup/finish.cpp
  setup/wizard.cpp
  setup/pages.cpp
)

# Tests of the portable parts: built natively (with sanitizers) and in the cross build.
set(VELMORA_PORTABLE_TESTS
  tests/test_text.cpp
  tests/test_manifest.cpp
  tests/test_stfs_format.cpp
  tests/test_inflate.cpp
  tests/test_zip_dir.cpp
)

# Tests that need Windows (run under Wine).
set(VELMORA_WIN32_TESTS
  tests/test_text_win.cpp
  tests/test_channel.cpp
  tests/test_digest.cpp
  tests/test_install.cpp
  tests/test_wizard.cpp
  tests/test_finish.cpp
  tests/test_stfs.cpp
  tests/test_game_stage.cpp
  tests/test_zip.cpp
  tests/test_download.cpp
  tests/test_pack.cpp
  tests/test_remove_tree.cpp
  tests/test_program_files.cpp
  tests/test_process.cpp
  tests/test_build.cpp
  tests/test_toolchain.cpp
  tests/test_room.cpp
  tests/test_delay_load.cpp
  tests/test_mapped_read.cpp
)

# Windows tests that talk to the loopback server (tests/fixtures/http_server.py), which
# ctest starts before them.
set(VELMORA_HTTP_TESTS
  tests/test_download.cpp
  tests/test_program_files.cpp
  tests/test_toolchain.cpp
)
