# qm_add_gtest(NAME name SOURCES ... LIBS ... [DEFINITIONS ...] [DEPENDS ...] [AUTOMOC] [NO_SANITIZE])
# Builds one GoogleTest executable and registers its cases with CTest; DEFINITIONS are compile
# definitions, DEPENDS targets built first (a tool the test runs).
# With QM_SANITIZERS on, a second copy, name_asan, links the same test code with the sanitizer
# copies of our libraries in LIBS (quillmarch_x becomes quillmarch_x_asan; other libraries stay)
# and is registered with the suffix ".asan" and the label "asan". NO_SANITIZE leaves a test out.
# Tests of the Qt libraries take the precompiled header with Qt in it (see QmBuildSpeed.cmake).
# qm_discover_gtests(target [SUFFIX s] [LABELS ...] [TIMEOUT seconds] ENVIRONMENT ...): registers the
# target's cases with CTest, each with every variable of ENVIRONMENT. gtest_discover_tests keeps only
# the first item of a list-valued property (its arguments are flattened on the way), so the
# environment is set by a file CTest reads after the discovered cases.
function(qm_discover_gtests target)
  cmake_parse_arguments(D "" "SUFFIX;TIMEOUT" "LABELS;ENVIRONMENT" ${ARGN})
  if(NOT D_TIMEOUT)
    set(D_TIMEOUT 60)
  endif()
  set(list_var "qm_cases_${target}${D_SUFFIX}")
  string(MAKE_C_IDENTIFIER "${list_var}" list_var)
  set(properties)
  if(D_LABELS)
    set(properties PROPERTIES LABELS ${D_LABELS})
  endif()
  gtest_discover_tests(${target} TEST_SUFFIX "${D_SUFFIX}" DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${D_TIMEOUT} TEST_LIST ${list_var} ${properties})
  set(env_file ${CMAKE_CURRENT_BINARY_DIR}/${list_var}_environment.cmake)
  file(GENERATE OUTPUT ${env_file} CONTENT
    "if(${list_var})\n  set_tests_properties(\${${list_var}} PROPERTIES ENVIRONMENT [==[${D_ENVIRONMENT}]==])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_file})
endfunction()

set(QM_TEST_ENVIRONMENT "QM_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "QT_QPA_PLATFORM=offscreen" "TZ=UTC")

set(QM_QT_LIBS_REGEX "^(quillmarch_(viewmodel|workflow|report|sync|batching|views|app)|Qt6::.*)$")

function(qm_add_gtest)
  cmake_parse_arguments(T "NO_SANITIZE;AUTOMOC" "NAME" "SOURCES;LIBS;DEFINITIONS;DEPENDS" ${ARGN})
  set(qt OFF)
  foreach(lib ${T_LIBS})
    if(lib MATCHES "${QM_QT_LIBS_REGEX}")
      set(qt ON)
    endif()
  endforeach()
  # The test's own code is compiled once and linked into both copies: the sanitizer copy checks
  # our libraries and the program's code, not the test's.
  add_library(${T_NAME}_objects OBJECT ${T_SOURCES})
  target_link_libraries(${T_NAME}_objects PRIVATE ${T_LIBS} qm_test_support GTest::gtest qm_warnings qm_test_flags)
  if(qt)
    qm_use_pch(${T_NAME}_objects qm_pch_qttest)
  else()
    qm_use_pch(${T_NAME}_objects qm_pch_test)
  endif()
  if(T_AUTOMOC)
    set_target_properties(${T_NAME}_objects PROPERTIES AUTOMOC ON)
  endif()
  if(T_DEFINITIONS)
    target_compile_definitions(${T_NAME}_objects PRIVATE ${T_DEFINITIONS})
  endif()

  add_executable(${T_NAME} $<TARGET_OBJECTS:${T_NAME}_objects>)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} qm_test_support GTest::gtest_main)
  if(T_DEPENDS)
    add_dependencies(${T_NAME} ${T_DEPENDS})
  endif()
  qm_discover_gtests(${T_NAME} ENVIRONMENT ${QM_TEST_ENVIRONMENT})
  if(QM_SANITIZERS AND NOT T_NO_SANITIZE)
    set(libs)
    foreach(lib ${T_LIBS})
      if(lib MATCHES "^quillmarch_[a-z]+$")
        list(APPEND libs ${lib}_asan)
      else()
        list(APPEND libs ${lib})
      endif()
    endforeach()
    add_executable(${T_NAME}_asan $<TARGET_OBJECTS:${T_NAME}_objects>)
    target_link_libraries(${T_NAME}_asan PRIVATE ${libs} qm_test_support GTest::gtest_main qm_sanitizer_options qm_sanitize)
    if(T_DEPENDS)
      add_dependencies(${T_NAME}_asan ${T_DEPENDS})
    endif()
    qm_discover_gtests(${T_NAME}_asan SUFFIX ".asan" LABELS asan TIMEOUT 120 ENVIRONMENT ${QM_TEST_ENVIRONMENT})
  endif()
endfunction()
