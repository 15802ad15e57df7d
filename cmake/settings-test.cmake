# Test builds: every address is a loopback server started by the tests themselves.
set(VELMORA_DEFAULT_VELMORA_API_HOST "localhost:47610")
set(VELMORA_DEFAULT_VELMORA_WEB_HOST "localhost:47611")
set(VELMORA_DEFAULT_VELMORA_RAW_HOST "localhost:47612")
set(VELMORA_DEFAULT_VELMORA_REPO_OWNER "velmora-test")
set(VELMORA_DEFAULT_VELMORA_REPO_NAME "velmora")
set(VELMORA_DEFAULT_VELMORA_TOOLCHAIN_ACCOUNT "toolchain-test")
# Digests of our own synthetic files: the toolchain archive from
# tests/fixtures/make_toolchain.py, the module from tests/fixtures/make_module.py.
set(VELMORA_DEFAULT_VELMORA_TOOLCHAIN_SHA256 "7628a91d621a5bd6754f76299e5f9bd56c0ddc53db29b291f20b70a36f41df80")
set(VELMORA_DEFAULT_VELMORA_GAME_MODULE_SHA1 "fb2d9f3049ee82a2a06a408514f30602a4d1446f")
