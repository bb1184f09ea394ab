# qv_library(<target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...]): a static library of our own
# whose headers are included as "<folder>/<file>.h" relative to src/. DEPS are public: the
# library's headers use them, so its users compile against them too. PRIVATE_DEPS are used only by
# its .cpp files (system libraries such as curl, ICU, PCRE2 and RE2 above all): their headers stay
# out of the users' include paths, and they are still linked into every program that links us.
function(qv_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_features(${target} PUBLIC cxx_std_20)
  if(ARG_DEPS)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# qv_gtest(<name> SOURCES ... [DEPS ...] [LABEL unit|conformance|alloc]): a GoogleTest program
# whose cases ctest lists one by one ("<name>.<Suite>.<Case>"), labelled so that a script can run
# a family by name (ctest -L conformance):
#   unit         the default;
#   conformance  the runners of the external conformance corpora, whose summary lines are the
#                project's conformance report;
#   alloc        programs that replace operator new to watch allocations: a hot path that must
#                allocate nothing, a reader whose blocks must stay under a size.
# Cases are listed when ctest starts (PRE_TEST), not after linking: the build never runs a test
# program, and the list does not depend on the conformance data, which cases read only when they
# run (and skip, with a message, when it is absent). Tests find that data through QV_SHARED_DIR
# (the environment variable of that name wins over the default beside the project).
function(qv_gtest name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_LABEL MATCHES "^(unit|conformance|alloc)$")
    message(FATAL_ERROR "qv_gtest(${name}): unknown label ${ARG_LABEL}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} qv_test_support GTest::gtest
    GTest::gtest_main)
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${ARG_LABEL})
endfunction()

# qv_benchmark(<name> SOURCES ... [DEPS ...]): benchmarks find the shared data as tests do.
function(qv_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} qv_paths benchmark::benchmark
    benchmark::benchmark_main)
endfunction()
