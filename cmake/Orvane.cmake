# Shared settings for every orvane target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)

add_compile_definitions(ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1 ASIO_NO_DEPRECATED=1
                        SPDLOG_FMT_EXTERNAL=1 ORVANE_VERSION="0.2.1")
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 raises false positives in libstdc++ headers at -O2, and on asio's
  # coroutine frames (their class-level operator new and delete are taken as mismatched).
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized> $<$<COMPILE_LANGUAGE:CXX>:-Wno-stringop-overflow>
                      $<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>)
endif()

if(ORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang 14's function check cannot handle coroutine frames.
    add_compile_options(-fno-sanitize=function)
  endif()
  add_link_options(-fsanitize=address,undefined)
endif()

# orvane_library(NAME name [SOURCES ...] [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [MODULE|STATIC])
# Makes orvane_<name> from the calling folder: include/ is its public header
# folder, src/ its private one. Static unless MODULE; with no SOURCES it is a
# header-only (INTERFACE) library.
function(orvane_library)
  cmake_parse_arguments(L "MODULE;STATIC" "NAME" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT L_NAME OR L_UNPARSED_ARGUMENTS OR (L_MODULE AND L_STATIC))
    message(FATAL_ERROR "orvane_library: usage: NAME name [SOURCES ...] [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] "
                        "[MODULE|STATIC] (got: ${ARGN})")
  endif()
  set(target orvane_${L_NAME})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT L_SOURCES)
    if(L_MODULE OR L_PRIVATE_DEPS)
      message(FATAL_ERROR "orvane_library(${L_NAME}): a header-only library has no MODULE form or private deps")
    endif()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${dir}/include)
    target_link_libraries(${target} INTERFACE ${L_PUBLIC_DEPS})
    return()
  endif()
  if(L_MODULE)
    add_library(${target} MODULE ${L_SOURCES})
  else()
    add_library(${target} STATIC ${L_SOURCES})
  endif()
  if(IS_DIRECTORY ${dir}/include)
    target_include_directories(${target} PUBLIC ${dir}/include)
  endif()
  if(IS_DIRECTORY ${dir}/src)
    target_include_directories(${target} PRIVATE ${dir}/src)
  endif()
  target_link_libraries(${target} PUBLIC ${L_PUBLIC_DEPS} PRIVATE ${L_PRIVATE_DEPS})
endfunction()

# orvane_test(NAME name SOURCES ... LIBS ... [LABELS unit|gui|e2e])
# Each test runs in the build folder: data files are reached through compile
# definitions, never through the working folder.
function(orvane_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  gtest_discover_tests(${T_NAME} PROPERTIES LABELS "${T_LABELS}" DISCOVERY_TIMEOUT 60)
endfunction()
