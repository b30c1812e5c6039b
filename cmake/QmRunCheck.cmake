# scripts/run builds the program and what it links, never a test, a benchmark or a sanitizer
# copy. This lists those targets with the files and folders that are theirs alone (the target's
# file, its CMakeFiles/<name>.dir and <name>_autogen folders), so that a test can ask ninja what
# the run script's targets need and find none of them there (scripts/check_run_targets).
# Include it last: it reads every target made before it.

function(qm_all_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    qm_all_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Why `target` has no place in the program's build: "sanitizer", "test", "benchmark", or "".
function(qm_not_for_run target out)
  get_target_property(source ${target} SOURCE_DIR)
  get_target_property(type ${target} TYPE)
  set(libs "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(libs ${target} LINK_LIBRARIES)
  endif()
  set(why "")
  if(target MATCHES "_asan")
    set(why sanitizer)
  elseif(source MATCHES "^${PROJECT_SOURCE_DIR}/tests(/|$)" OR "${libs}" MATCHES "GTest::|gtest|gmock")
    set(why test)
  elseif(source MATCHES "^${PROJECT_SOURCE_DIR}/bench(/|$)" OR "${libs}" MATCHES "benchmark")
    set(why benchmark)
  endif()
  set(${out} ${why} PARENT_SCOPE)
endfunction()

if(CMAKE_GENERATOR MATCHES "Ninja")
  qm_all_targets(${PROJECT_SOURCE_DIR} qm_targets)
  set(qm_lines "")
  foreach(target ${qm_targets})
    qm_not_for_run(${target} why)
    if(NOT why)
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    get_target_property(bin ${target} BINARY_DIR)
    file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${bin})
    if(rel)
      set(rel "${rel}/")
    endif()
    # One line per target: why, name, then tab-separated files (f:) and folders (d:) of its own.
    set(line "${why}\t${target}\td:${rel}CMakeFiles/${target}.dir/\td:${rel}${target}_autogen/")
    if(type MATCHES "EXECUTABLE|LIBRARY" AND NOT type MATCHES "INTERFACE|OBJECT")
      string(APPEND line "\tf:$<TARGET_FILE:${target}>")
    endif()
    string(APPEND qm_lines "${line}\n")
  endforeach()
  set(QM_RUN_FORBIDDEN ${CMAKE_BINARY_DIR}/qm_not_for_run.txt)
  file(GENERATE OUTPUT ${QM_RUN_FORBIDDEN} CONTENT "${qm_lines}")
  add_test(NAME run_script_builds_the_program_only
    COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/scripts/check_run_targets
            ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${QM_RUN_FORBIDDEN})
endif()
