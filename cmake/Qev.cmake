# Build helpers shared by every folder.
#
# Each subsystem folder is one static library named qev_<folder>, made of
# every .cpp file in the folder (and its sub-folders). Tests live in
# tests/<folder>/: files ending in _threads_test.cpp form <folder>_threads_tests
# (labelled "threads", also run under ThreadSanitizer), all other *_test.cpp
# files form <folder>_tests. Both carry the folder's name as a CTest label.

# Subsystems in the order of their numbers (docs/ARCHITECTURE.md draws the
# order of their links); the module links them all.
set(QEV_SUBSYSTEMS base plugin messaging document validator storage cloud campaigns setup codesign)

# qev_add_subsystem(<name> [DEPS <subsystem>...] [LIBS <library>...])
function(qev_add_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(qev_${name} STATIC ${srcs})
  target_include_directories(qev_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(qev_${name} PUBLIC ornplatform Threads::Threads)
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(qev_${name} PUBLIC qev_${dep})
  endforeach()
  if(ARG_LIBS)
    target_link_libraries(qev_${name} PUBLIC ${ARG_LIBS})
  endif()
endfunction()

# qev_add_tests(<folder> LINK <target>...)
function(qev_add_tests folder)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  include(GoogleTest)
  file(GLOB_RECURSE all_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB_RECURSE threads_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_threads_test.cpp)
  set(plain_tests ${all_tests})
  if(threads_tests)
    list(REMOVE_ITEM plain_tests ${threads_tests})
  endif()
  set(variants "")
  if(plain_tests AND NOT QEV_THREADS_TESTS_ONLY)
    list(APPEND variants "plain")
  endif()
  if(threads_tests)
    list(APPEND variants "threads")
  endif()
  foreach(variant IN LISTS variants)
    if(variant STREQUAL "plain")
      set(exe ${folder}_tests)
      set(srcs ${plain_tests})
      set(labels ${folder})
    else()
      set(exe ${folder}_threads_tests)
      set(srcs ${threads_tests})
      set(labels ${folder} threads)
    endif()
    add_executable(${exe} ${srcs})
    target_link_libraries(${exe} PRIVATE ${ARG_LINK} qev_testsupport qev_testmachineroot GTest::gmock GTest::gtest_main)
    # Most of a test file's compile time is GoogleTest's headers: parse them
    # once per executable.
    target_precompile_headers(${exe} PRIVATE <gtest/gtest.h> <string> <vector> <memory> <thread> <atomic>
                              <mutex> <chrono> <functional> <algorithm> <map> <fstream> <filesystem>)
    # GCC 12 inlines libstdc++'s string copies into the long test bodies at
    # -O2 and above and then reports bounds it cannot know (offsets past a
    # string's inline buffer, sizes or overlaps near SIZE_MAX, members of
    # aggregate tables "maybe uninitialized"). Only the optimised test builds
    # are quieted; the sanitizer builds check the same code as it runs.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
      target_compile_options(${exe} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:-Wno-stringop-overflow;-Wno-stringop-overread;-Wno-array-bounds;-Wno-restrict;-Wno-maybe-uninitialized>")
    endif()
    target_compile_definitions(${exe} PRIVATE QEV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                               QEV_BINARY_DIR="${CMAKE_BINARY_DIR}")
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_LIST ${exe}_TESTS
                         PROPERTIES TIMEOUT 300)
    # gtest_discover_tests flattens a list-valued property (the second label
    # would become a property name), so the labels are set by a script that
    # ctest runs after the discovery. Suites named "...Load" measure the code
    # under a load of their own making; they run alone so that other tests
    # don't add theirs.
    set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${exe}_labels.cmake")
    file(WRITE "${label_script}"
         "foreach(t IN LISTS ${exe}_TESTS)\n"
         "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${labels}\")\n"
         "  if(t MATCHES \"^[A-Za-z0-9_]*Load\\\\.\")\n"
         "    set_tests_properties(\"\${t}\" PROPERTIES RUN_SERIAL TRUE)\n"
         "  endif()\n"
         "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
  endforeach()
endfunction()
