# Adds every immediate subdirectory of DIR that has a CMakeLists.txt, in name order.
function(orrery_add_subdirs dir)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# orrery_unit_test(NAME SOURCES a.cpp b.cpp LIBS x y): a GoogleTest executable
# registered with ctest; each TEST becomes its own ctest entry.
include(GoogleTest)
function(orrery_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gmock gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS unit)
endfunction()

# orrery_benchmark(NAME SOURCES ... LIBS ...): a Google Benchmark executable
# (not part of `make test`; bench/run drives it).
function(orrery_benchmark name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  find_library(ORRERY_BENCHMARK_LIB benchmark PATHS /usr/lib/i386-linux-gnu NO_DEFAULT_PATH)
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${ORRERY_BENCHMARK_LIB} pthread)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  add_dependencies(benchmarks ${name})
endfunction()
if(NOT TARGET benchmarks)
  add_custom_target(benchmarks)
endif()

# orrery_module(SOURCES a.cpp b.cpp [LIBS x y]): adds a built-in module's
# sources to the firmware's module library. The module registers itself with
# KEL_REGISTER_MODULE in one of these sources.
function(orrery_module)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET orrery_modules)
    add_library(orrery_modules STATIC)
    target_link_libraries(orrery_modules PRIVATE orrery_firmware_flags PUBLIC kel)
    target_include_directories(orrery_modules PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
    add_dependencies(orrery_modules kel_qstr_gen)
  endif()
  set(abs)
  foreach(src ${M_SOURCES})
    get_filename_component(src ${src} ABSOLUTE)
    list(APPEND abs ${src})
  endforeach()
  target_sources(orrery_modules PRIVATE ${abs})
  if(M_LIBS)
    target_link_libraries(orrery_modules PUBLIC ${M_LIBS})
  endif()
endfunction()

# Called once after every component directory: links the module library (if
# any module exists) into orrery_firmware and generates the module tables from
# the sources that are built (a module left out of this build, such as one
# whose library the cross build lacks, is left out of the tables too). The
# scan runs on every build (milliseconds); the table is rewritten only when it
# changes.
function(orrery_finish_modules)
  get_target_property(scanned kel SOURCES)
  if(TARGET orrery_modules)
    target_link_libraries(orrery_firmware INTERFACE orrery_modules)
    get_target_property(module_sources orrery_modules SOURCES)
    list(APPEND scanned ${module_sources})
  endif()
  list(FILTER scanned INCLUDE REGEX "\\.(c|cpp|h)$")
  add_custom_target(kel_module_gen
    BYPRODUCTS ${CMAKE_BINARY_DIR}/genhdr/moduledefs.generated.cpp
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/makemoduledefs.py
            --output ${CMAKE_BINARY_DIR}/genhdr/moduledefs.generated.cpp ${scanned}
    COMMENT "Generating built-in module tables"
    VERBATIM)
endfunction()
