# Build helpers shared by every module of the tree.

if(VEYRUNE_SANITIZE)
  add_compile_options(-fsanitize=${VEYRUNE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VEYRUNE_SANITIZE})
  # Asio's headers use atomic fences, which the thread sanitizer cannot
  # model; GCC warns about that wherever they are inlined, which says
  # nothing about our code.
  if(VEYRUNE_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-tsan)
  endif()
endif()

if(VEYRUNE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VEYRUNE_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Warnings are errors for our own code only; third-party headers come in as
# system includes and never break the build.
function(veyrune_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-missing-field-initializers)
endfunction()

# veyrune_module(<name> SOURCES ... [DEPS ...])
# A library for one folder of src/, linked by the modules above it.
function(veyrune_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  veyrune_warnings(${name})
endfunction()

# veyrune_test(<name> SOURCES ... [DEPS ...])
# One GoogleTest program per module; each test case becomes a CTest test.
function(veyrune_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  veyrune_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VEYRUNE_SOURCE_DIR=${PROJECT_SOURCE_DIR};VEYRUNE_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# veyrune_fuzzer(<name> SOURCES ... [DEPS ...]) : only with VEYRUNE_FUZZ.
function(veyrune_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT VEYRUNE_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  veyrune_warnings(${name})
endfunction()

# The sources of a folder: every .cpp in it. Modules are flat folders, so a
# new file joins its module without touching the build files.
macro(veyrune_sources var)
  file(GLOB ${var} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
endmacro()
