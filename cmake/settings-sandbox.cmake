# Sandbox builds: the loopback release server of the demo. As in test builds, the ports
# follow from the build folder (so sandboxes of several worktrees can run at once), in a
# range of their own below the kernel's ephemeral ports; scripts/lib/sandbox-server.sh reads
# them from release_ports.txt in the build folder.
string(MD5 _velmora_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${_velmora_hash}" 0 4 _velmora_hash)
math(EXPR _velmora_port "29000 + (0x${_velmora_hash} % 1200) * 3")
math(EXPR _velmora_port_web "${_velmora_port} + 1")
math(EXPR _velmora_port_raw "${_velmora_port} + 2")
set(VELMORA_DEFAULT_VELMORA_API_HOST "localhost:${_velmora_port}")
set(VELMORA_DEFAULT_VELMORA_WEB_HOST "localhost:${_velmora_port_web}")
set(VELMORA_DEFAULT_VELMORA_RAW_HOST "localhost:${_velmora_port_raw}")
set(VELMORA_DEFAULT_VELMORA_REPO_OWNER "velmora-test")
set(VELMORA_DEFAULT_VELMORA_REPO_NAME "velmora")
set(VELMORA_DEFAULT_VELMORA_TOOLCHAIN_ACCOUNT "toolchain-test")
# Digests of the test builds' own synthetic files (see tests/). scripts/lib/sandbox.sh gives
# the sandbox release's toolchain digest, longest entry name, size and unpacked size.
set(VELMORA_DEFAULT_VELMORA_TOOLCHAIN_SHA256 "0000000000000000000000000000000000000000000000000000000000000000")
set(VELMORA_DEFAULT_VELMORA_TOOLCHAIN_LONGEST_PATH 66)
set(VELMORA_DEFAULT_VELMORA_TOOLCHAIN_ARCHIVE_BYTES 1)
set(VELMORA_DEFAULT_VELMORA_TOOLCHAIN_UNPACKED_BYTES 1)
set(VELMORA_DEFAULT_VELMORA_GAME_MODULE_SHA1 "fb2d9f3049ee82a2a06a408514f30602a4d1446f")
