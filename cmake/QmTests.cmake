# qm_add_gtest(NAME name SOURCES ... LIBS ... [SANITIZE_LIBS ...])
# Builds one GoogleTest executable and registers its cases with CTest.
# With SANITIZE_LIBS (and QM_SANITIZERS on) a second copy is built against those
# sanitizer-built libraries and registered with the "asan" label.
function(qm_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;SANITIZE_LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} qm_test_support GTest::gtest_main qm_warnings qm_test_flags)
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QM_SOURCE_DIR=${PROJECT_SOURCE_DIR};QT_QPA_PLATFORM=offscreen;TZ=UTC")
  if(QM_SANITIZERS AND T_SANITIZE_LIBS)
    add_executable(${T_NAME}_asan ${T_SOURCES})
    target_link_libraries(${T_NAME}_asan PRIVATE ${T_SANITIZE_LIBS} qm_test_support_asan GTest::gtest_main qm_warnings qm_sanitize)
    gtest_discover_tests(${T_NAME}_asan TEST_SUFFIX ".asan" DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS asan
      ENVIRONMENT "QM_SOURCE_DIR=${PROJECT_SOURCE_DIR};TZ=UTC;ASAN_OPTIONS=detect_leaks=0;UBSAN_OPTIONS=print_stacktrace=1")
  endif()
endfunction()
