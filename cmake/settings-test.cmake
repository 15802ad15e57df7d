# Test builds: every address is a loopback server started by the tests themselves
# (tests/fixtures/http_server.py, over https with a throwaway CA). The ports follow from
# the build folder, so that several build trees on one machine (worktrees, CI) can run
# their tests at the same time, and they lie below the kernel's ephemeral port range, so
# that no free-port bind elsewhere lands on them.
string(MD5 _velmora_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${_velmora_hash}" 0 4 _velmora_hash)
math(EXPR _velmora_port "20000 + (0x${_velmora_hash} % 3000) * 3")
math(EXPR _velmora_port_web "${_velmora_port} + 1")
math(EXPR _velmora_port_raw "${_velmora_port} + 2")
set(VELMORA_DEFAULT_VELMORA_API_HOST "localhost:${_velmora_port}")
set(VELMORA_DEFAULT_VELMORA_WEB_HOST "localhost:${_velmora_port_web}")
set(VELMORA_DEFAULT_VELMORA_RAW_HOST "localhost:${_velmora_port_raw}")
set(VELMORA_DEFAULT_VELMORA_REPO_OWNER "velmora-test")
set(VELMORA_DEFAULT_VELMORA_REPO_NAME "velmora")
set(VELMORA_DEFAULT_VELMORA_TOOLCHAIN_ACCOUNT "toolchain-test")
# Digests of our own synthetic files: the toolchain archive from
# tests/fixtures/make_toolchain.py, the module from tests/fixtures/make_module.py; and the
# length of that toolchain archive's longest entry name (scripts/lib/longest-entry.py on it),
# its size and the room its files take unpacked (scripts/lib/unpacked-size.py on it).
set(VELMORA_DEFAULT_VELMORA_TOOLCHAIN_SHA256 "7628a91d621a5bd6754f76299e5f9bd56c0ddc53db29b291f20b70a36f41df80")
set(VELMORA_DEFAULT_VELMORA_TOOLCHAIN_LONGEST_PATH 66)
set(VELMORA_DEFAULT_VELMORA_TOOLCHAIN_ARCHIVE_BYTES 1238)
set(VELMORA_DEFAULT_VELMORA_TOOLCHAIN_UNPACKED_BYTES 16384)
set(VELMORA_DEFAULT_VELMORA_GAME_MODULE_SHA1 "fb2d9f3049ee82a2a06a408514f30602a4d1446f")
