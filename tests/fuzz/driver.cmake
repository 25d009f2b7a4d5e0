# Builds the libFuzzer targets with Debian's clang 16 (a project of their own, since the product is
# built with g++) and runs each for a short fixed time as part of the test command. Skipped, with a
# note, when clang 16 or its fuzzer runtime is missing. Longer runs: see tests/fuzz/README.md.
find_program(INSTALLER_FUZZ_CXX clang++-16)
find_program(INSTALLER_FUZZ_CC clang-16)
set(INSTALLER_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs in the test command")
set(_fuzz_runtime /usr/lib/llvm-16/lib/clang/16/lib/linux/libclang_rt.fuzzer-x86_64.a)
if(NOT INSTALLER_FUZZ_CXX OR NOT INSTALLER_FUZZ_CC OR NOT EXISTS ${_fuzz_runtime})
  message(STATUS "Fuzz targets not built: clang-16 and libclang-rt-16-dev are needed")
  return()
endif()

include(ExternalProject)
set(_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz)
ExternalProject_Add(fuzz_targets
  SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
  BINARY_DIR ${_fuzz_dir}
  CMAKE_ARGS -G Ninja -DCMAKE_CXX_COMPILER=${INSTALLER_FUZZ_CXX} -DCMAKE_C_COMPILER=${INSTALLER_FUZZ_CC}
             -DINSTALLER_SOURCE_DIR=${CMAKE_SOURCE_DIR} -DINSTALLER_GENERATED_DIR=${CMAKE_BINARY_DIR}/generated
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  # Rebuilding the instrumented copies takes a while; the main build's parallelism applies to it.
  USES_TERMINAL_BUILD ON)
# The generated settings header comes from the main configure step.
add_dependencies(fuzz_targets installer_common)

foreach(target fuzz_page_message fuzz_arguments fuzz_release_document fuzz_redirect fuzz_deeplink fuzz_desktop_entry)
  # New inputs go to the build tree; the kept seeds under tests/fuzz/corpus are only read.
  add_test(NAME fuzz.${target}
           COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1
                   ${CMAKE_CURRENT_LIST_DIR}/run_fuzzer.sh ${_fuzz_dir}/${target} ${INSTALLER_FUZZ_SECONDS}
                   ${_fuzz_dir}/corpus/${target} ${CMAKE_CURRENT_LIST_DIR}/corpus/${target})
  set_tests_properties(fuzz.${target} PROPERTIES LABELS fuzz TIMEOUT 600)
endforeach()
