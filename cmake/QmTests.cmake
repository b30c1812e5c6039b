# qm_add_gtest(NAME name SOURCES ... LIBS ... [SANITIZE_LIBS ...])
# Builds one GoogleTest executable and registers its cases with CTest.
# With SANITIZE_LIBS (and QM_SANITIZERS on) a second copy is built against those
# sanitizer-built libraries and registered with the "asan" label.
# Tests of the Qt libraries take the precompiled header with Qt in it (see QmPch.cmake).
set(QM_QT_LIBS_REGEX "^(quillmarch_(workflow|report|sync|batching|upload|views|app|scan_asan)|Qt6::.*)$")

function(qm_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;SANITIZE_LIBS" ${ARGN})
  set(qt OFF)
  foreach(lib ${T_LIBS})
    if(lib MATCHES "${QM_QT_LIBS_REGEX}")
      set(qt ON)
    endif()
  endforeach()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} qm_test_support GTest::gtest_main qm_warnings qm_test_flags)
  if(qt)
    qm_use_pch(${T_NAME} qm_pch_qttest)
  else()
    qm_use_pch(${T_NAME} qm_pch_test)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QM_SOURCE_DIR=${PROJECT_SOURCE_DIR};QT_QPA_PLATFORM=offscreen;TZ=UTC")
  if(QM_SANITIZERS AND T_SANITIZE_LIBS)
    add_executable(${T_NAME}_asan ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/AsanOptions.cpp)
    target_link_libraries(${T_NAME}_asan PRIVATE ${T_SANITIZE_LIBS} qm_test_support_asan GTest::gtest_main qm_warnings qm_sanitize)
    if(qt)
      qm_use_pch(${T_NAME}_asan qm_pch_qt_asan)
    else()
      qm_use_pch(${T_NAME}_asan qm_pch_test_asan)
    endif()
    gtest_discover_tests(${T_NAME}_asan TEST_SUFFIX ".asan" DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS asan
      ENVIRONMENT "QM_SOURCE_DIR=${PROJECT_SOURCE_DIR};TZ=UTC;ASAN_OPTIONS=detect_leaks=0;UBSAN_OPTIONS=print_stacktrace=1")
  endif()
endfunction()
