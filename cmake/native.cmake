# Native build of the portable parts: tests with sanitizers, fuzz targets, benchmarks.

option(VELMORA_SANITIZE "Build the native tests with ASan and UBSan" ON)
add_compile_options(-Wall -Wextra -Wno-unused-parameter)

set(VELMORA_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

add_library(velmora_portable STATIC ${VELMORA_PORTABLE_SOURCES})
target_include_directories(velmora_portable PUBLIC ${CMAKE_SOURCE_DIR})

add_library(velmora_portable_san STATIC ${VELMORA_PORTABLE_SOURCES})
target_include_directories(velmora_portable_san PUBLIC ${CMAKE_SOURCE_DIR})
if(VELMORA_SANITIZE)
  target_compile_options(velmora_portable_san PUBLIC ${VELMORA_SAN_FLAGS})
  target_link_options(velmora_portable_san PUBLIC ${VELMORA_SAN_FLAGS})
endif()

find_package(GTest REQUIRED)
foreach(t ${VELMORA_PORTABLE_TESTS})
  get_filename_component(name ${t} NAME_WE)
  add_executable(native_${name} ${t})
  # zlib and libdeflate serve the native tests as oracles only.
  target_link_libraries(native_${name} PRIVATE velmora_portable_san GTest::gtest_main z deflate)
  target_compile_definitions(native_${name} PRIVATE VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VELMORA_BINARY_DIR="${CMAKE_BINARY_DIR}" VELMORA_UPSTREAM_DIR="${VELMORA_UPSTREAM_DIR}"
    VELMORA_NATIVE_ORACLES=1)
  add_dependencies(native_${name} velmora_fixtures)
  add_test(NAME native_${name} COMMAND native_${name})
endforeach()

# Fuzz targets (libFuzzer, which only clang has): fuzz/fuzz_<name>.cpp each become one
# executable.
file(GLOB VELMORA_FUZZERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/fuzz_*.cpp)
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(VELMORA_FUZZERS "")
endif()
foreach(f ${VELMORA_FUZZERS})
  get_filename_component(name ${f} NAME_WE)
  add_executable(${name} ${f} ${VELMORA_PORTABLE_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE z)
  # What the fuzzer once found is checked on every test run: each input of the target's
  # corpus runs once (-runs=0 mutates nothing and adds nothing to the folder).
  string(REPLACE "fuzz_" "" corpus ${name})
  if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/fuzz/corpus/${corpus})
    add_test(NAME ${name}_corpus COMMAND ${name} -runs=0 -artifact_prefix=${CMAKE_BINARY_DIR}/${name}-
      ${CMAKE_SOURCE_DIR}/fuzz/corpus/${corpus})
  endif()
endforeach()

# Benchmarks (Google Benchmark): bench/bench_<name>.cpp, the build type's flags (the bench
# presets: Release, -O3 as the shipped program) for our code; the peers are the system's.
find_package(benchmark QUIET)
file(GLOB VELMORA_BENCHES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/bench_*.cpp)
if(benchmark_FOUND)
  foreach(b ${VELMORA_BENCHES})
    get_filename_component(name ${b} NAME_WE)
    add_executable(${name} ${b})
    target_compile_definitions(${name} PRIVATE VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    target_link_libraries(${name} PRIVATE velmora_portable benchmark::benchmark z deflate)
  endforeach()
endif()
