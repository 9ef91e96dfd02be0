# Fuzz targets. Each target is a source defining LLVMFuzzerTestOneInput and a
# seed corpus, by default the corpus/ folder beside its CMakeLists.txt.
#
#   orrery_fuzz_target(NAME SOURCES a.cpp ... [LIBS x y] [DEFINES D=1 ...] [CORPUS dir]
#                      [ARGS -max_len=N ...])
#
# In the normal build (g++) the target is linked with a replay main into
# NAME_replay, and ctest replays the seed corpus (test fuzz/NAME, label fuzz),
# so every `make test` runs the seeds. With ORRERY_FUZZ (clang, `make fuzz`)
# it is linked with libFuzzer into NAME_fuzz, and the target fuzz_run_NAME
# runs it for ORRERY_FUZZ_SECONDS from the seeds, collecting new inputs in
# fuzz-corpus/NAME and failing inputs in fuzz-artifacts/ of the build folder.
# ARGS are libFuzzer options for that run.
if(ORRERY_FUZZ AND NOT TARGET fuzz)
  add_custom_target(fuzz_targets)
  add_custom_target(fuzz)
endif()

function(orrery_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS;DEFINES;ARGS" ${ARGN})
  if(NOT F_CORPUS)
    set(F_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
  endif()
  get_filename_component(F_CORPUS ${F_CORPUS} ABSOLUTE)
  if(ORRERY_FUZZ)
    set(exe ${name}_fuzz)
    add_executable(${exe} ${F_SOURCES})
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${exe} PROPERTIES EXCLUDE_FROM_ALL ON)
    add_dependencies(fuzz_targets ${exe})
    set(work ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
    set(artifacts ${CMAKE_BINARY_DIR}/fuzz-artifacts)
    add_custom_target(fuzz_run_${name}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${work} ${artifacts}
      COMMAND $<TARGET_FILE:${exe}> -max_total_time=${ORRERY_FUZZ_SECONDS}
              -artifact_prefix=${artifacts}/${name}- -print_final_stats=1 ${F_ARGS} ${work} ${F_CORPUS}
      DEPENDS ${exe}
      COMMENT "Fuzzing ${name} for ${ORRERY_FUZZ_SECONDS} s"
      USES_TERMINAL
      VERBATIM)
    add_dependencies(fuzz fuzz_run_${name})
  else()
    set(exe ${name}_replay)
    add_executable(${exe} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    add_test(NAME fuzz/${name} COMMAND ${exe} ${F_CORPUS})
    set_tests_properties(fuzz/${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  endif()
  target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  if(F_LIBS)
    target_link_libraries(${exe} PRIVATE ${F_LIBS})
  endif()
  if(F_DEFINES)
    target_compile_definitions(${exe} PRIVATE ${F_DEFINES})
  endif()
endfunction()
