# The sanitizer build of the whole program. With QM_SANITIZERS every library is built a second
# time as <name>_asan (AddressSanitizer and UBSan, linking the _asan copies of the libraries it
# uses), the program as quillmarch_asan, and every test a second time against them (see
# QmTests.cmake). Libraries loop with foreach(v "" ${QM_ASAN}): "" for the shipped build, then
# "_asan" when the sanitizers are on.
set(QM_ASAN "")
if(QM_SANITIZERS)
  set(QM_ASAN _asan)
endif()

# qm_variant_flags(target variant): a sanitizer copy compiles with the sanitizers and hands the
# link options on to whatever links it.
function(qm_variant_flags target variant)
  if(variant)
    target_link_libraries(${target} PRIVATE qm_sanitize INTERFACE qm_sanitize)
  endif()
endfunction()

# The toolkit's suppressions live in one file, one reason per entry. The sanitizers each read a
# file of their own kinds only, so the file is split here: "leak:" entries for LeakSanitizer,
# the rest for UBSan. Our own code is never suppressed.
set(QM_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/tests/support/sanitizer-suppressions.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QM_SUPPRESSIONS})
if(QM_SANITIZERS)
  file(STRINGS ${QM_SUPPRESSIONS} qm_lines)
  set(qm_leak "")
  set(qm_ubsan "")
  foreach(line IN LISTS qm_lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    # Everything after the first blank is the reason; the sanitizers get the entry alone.
    string(REGEX REPLACE "[ \t].*$" "" entry "${line}")
    if(NOT line MATCHES "^[a-z_-]+:[^ \t]+[ \t]+#")
      message(FATAL_ERROR "${QM_SUPPRESSIONS}: '${line}' needs a reason after '#'")
    endif()
    if(entry MATCHES "(qm::|quillmarch|Quillmarch|/work/)")
      message(FATAL_ERROR "${QM_SUPPRESSIONS}: '${entry}' names our own code; mend it instead")
    endif()
    if(entry MATCHES "^leak:")
      string(APPEND qm_leak "${entry}\n")
    else()
      string(APPEND qm_ubsan "${entry}\n")
    endif()
  endforeach()
  set(QM_LSAN_SUPPRESSIONS ${CMAKE_BINARY_DIR}/lsan.supp)
  set(QM_UBSAN_SUPPRESSIONS ${CMAKE_BINARY_DIR}/ubsan.supp)
  file(CONFIGURE OUTPUT ${QM_LSAN_SUPPRESSIONS} CONTENT "${qm_leak}")
  file(CONFIGURE OUTPUT ${QM_UBSAN_SUPPRESSIONS} CONTENT "${qm_ubsan}")
  # The options every sanitized test and program starts with (AsanOptions.cpp also builds them in,
  # so a test run by hand behaves the same).
  set(QM_SANITIZER_ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${QM_LSAN_SUPPRESSIONS}:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${QM_UBSAN_SUPPRESSIONS}")
endif()
