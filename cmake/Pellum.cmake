include(GoogleTest)
add_custom_target(fuzzers)

# pellum_library(<name> SOURCES ... [PUBLIC ...] [PRIVATE ...]): the static library pellum_<name>.
function(pellum_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(pellum_${name} STATIC ${ARG_SOURCES})
  target_include_directories(pellum_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(pellum_${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# pellum_tests(<name> <sources>...): the GoogleTest program <name>_tests, linked with the test helpers and, when
# there is one, the library pellum_<name>. Link the fakes it uses yourself.
function(pellum_tests name)
  if(PELLUM_FUZZ OR (DEFINED PELLUM_THREAD_TESTS AND NOT name IN_LIST PELLUM_THREAD_TESTS))
    return()
  endif()
  add_executable(${name}_tests ${ARGN})
  target_link_libraries(${name}_tests PRIVATE pellum_test_main)
  if(TARGET pellum_${name})
    get_target_property(type pellum_${name} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      target_link_libraries(${name}_tests PRIVATE pellum_${name})
    endif()
  endif()
  target_precompile_headers(${name}_tests REUSE_FROM pellum_test_main)
  set(environment)
  if(PELLUM_SANITIZE STREQUAL "thread")
    # Every report fails the test, in a program that a test starts too; the suppressions are for code that is
    # not ours.
    set(environment ENVIRONMENT
        "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/testing/tsan.supp halt_on_error=1 second_deadlock_stack=1 history_size=4")
  endif()
  gtest_discover_tests(${name}_tests TEST_PREFIX ${name}. DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 180 ${environment})
endfunction()

# pellum_tests_link(<name> <libraries>...): what the tests <name> use besides their library, e.g. fakes.
function(pellum_tests_link name)
  if(TARGET ${name}_tests)
    target_link_libraries(${name}_tests PRIVATE ${ARGN})
  endif()
endfunction()

# pellum_fuzzer(<name> <library>): fuzz/<name>_fuzz.cpp, seeded from fuzz/<name>_seeds.
function(pellum_fuzzer name library)
  if(NOT PELLUM_FUZZ)
    return()
  endif()
  add_executable(${name}_fuzz fuzz/${name}_fuzz.cpp)
  target_link_libraries(${name}_fuzz PRIVATE ${library})
  target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name}_fuzz)
  add_test(NAME fuzz.${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/run-fuzzer $<TARGET_FILE:${name}_fuzz>
                                     ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name}_seeds)
endfunction()

# pellum_embed_assets(<name> <folder>): the library pellum_assets_<name>, which defines
# framework::assets::embedded() as the files of <folder> under the keys "/main/<path>".
function(pellum_embed_assets name folder)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/assets_${name})
  file(MAKE_DIRECTORY ${out})
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${folder}/*)
  add_custom_command(
    OUTPUT ${out}/${name}.cpp ${out}/${name}.bin ${out}/${name}.gperf
    COMMAND embed_assets ${folder} /main/ ${out} ${name}
    DEPENDS embed_assets ${inputs}
    COMMENT "Embedding the web files of ${folder}")
  add_custom_command(
    OUTPUT ${out}/${name}_lookup.inc
    COMMAND ${GPERF} --output-file=${out}/${name}_lookup.inc ${out}/${name}.gperf
    DEPENDS ${out}/${name}.gperf)
  add_library(pellum_assets_${name} STATIC ${out}/${name}.cpp ${out}/${name}_lookup.inc)
  target_include_directories(pellum_assets_${name} PRIVATE ${out})
  target_link_libraries(pellum_assets_${name} PUBLIC pellum_framework)
  # gperf's code predates C++17.
  target_compile_options(pellum_assets_${name} PRIVATE -Wno-register -Wno-missing-field-initializers)
  set_source_files_properties(${out}/${name}.cpp PROPERTIES OBJECT_DEPENDS ${out}/${name}.bin)
endfunction()
