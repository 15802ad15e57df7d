# Test fixtures made by scripts at build time. They go into the build folder, never into
# the repository. The real archives and streams from public test suites are committed in
# tests/fixtures/upstream (see its README).
set(VELMORA_UPSTREAM_DIR "${CMAKE_SOURCE_DIR}/tests/fixtures/upstream")
set(VELMORA_FIXTURE_DIR ${CMAKE_BINARY_DIR}/fixtures)
add_custom_command(
  OUTPUT ${VELMORA_FIXTURE_DIR}/deflate/list.txt
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/fixtures/make_deflate_fixtures.py ${VELMORA_FIXTURE_DIR}/deflate
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/fixtures/make_deflate_fixtures.py
  COMMENT "DEFLATE test streams" VERBATIM)
add_custom_command(
  OUTPUT ${VELMORA_FIXTURE_DIR}/zip/list.txt
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/fixtures/make_zip_fixtures.py ${VELMORA_FIXTURE_DIR}/zip
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/fixtures/make_zip_fixtures.py
  COMMENT "ZIP test archives" VERBATIM)
add_custom_target(velmora_fixtures ALL
  DEPENDS ${VELMORA_FIXTURE_DIR}/deflate/list.txt ${VELMORA_FIXTURE_DIR}/zip/list.txt)
