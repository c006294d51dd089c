# The script sandbox: the patched engine, its bytecode compiler, the prelude
# compiled at build time, the worker program and the desktop's side of it.

# The engine's sources, copied into the build tree and patched there; the copy
# is redone whenever a patch changes.
set(QJS_SRC ${CMAKE_SOURCE_DIR}/deps/quickjs_2021_03_27)
set(QJS_DIR ${CMAKE_BINARY_DIR}/quickjs)
file(GLOB QJS_PATCHES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/sandbox/patches/*.patch)
list(SORT QJS_PATCHES)
set(QJS_STAMP_TEXT "")
foreach(p IN LISTS QJS_PATCHES)
  file(SHA256 ${p} h)
  string(APPEND QJS_STAMP_TEXT "${p} ${h}\n")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QJS_PATCHES})
set(QJS_STAMP ${QJS_DIR}/.patched)
set(QJS_OLD_STAMP "")
if(EXISTS ${QJS_STAMP})
  file(READ ${QJS_STAMP} QJS_OLD_STAMP)
endif()
if(NOT QJS_OLD_STAMP STREQUAL QJS_STAMP_TEXT)
  file(REMOVE_RECURSE ${QJS_DIR})
  file(MAKE_DIRECTORY ${QJS_DIR})
  file(GLOB QJS_FILES ${QJS_SRC}/*.c ${QJS_SRC}/*.h ${QJS_SRC}/VERSION)
  file(COPY ${QJS_FILES} DESTINATION ${QJS_DIR})
  find_program(PATCH_EXECUTABLE patch REQUIRED)
  foreach(p IN LISTS QJS_PATCHES)
    execute_process(COMMAND ${PATCH_EXECUTABLE} -p1 --quiet --forward -i ${p} WORKING_DIRECTORY ${QJS_DIR}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "sandbox: ${p} does not apply to ${QJS_SRC}: ${out}")
    endif()
  endforeach()
  file(WRITE ${QJS_STAMP} "${QJS_STAMP_TEXT}")
endif()

# The engine as a static library; its own warnings are not ours to fix.
add_library(orvane_quickjs STATIC ${QJS_DIR}/quickjs.c ${QJS_DIR}/libregexp.c ${QJS_DIR}/libunicode.c
            ${QJS_DIR}/cutils.c ${QJS_DIR}/libbf.c)
target_include_directories(orvane_quickjs SYSTEM PUBLIC ${QJS_DIR})
target_compile_definitions(orvane_quickjs PUBLIC CONFIG_BIGNUM PRIVATE _GNU_SOURCE CONFIG_VERSION="2021-03-27")
# The engine's own undefined-behaviour checks stay off (memcpy with a null, empty
# source trips them in the bytecode compiler); the address checks stay on.
target_compile_options(orvane_quickjs PRIVATE -w -fno-sanitize=undefined)
target_link_libraries(orvane_quickjs PUBLIC m)

# The bytecode compiler from the same sources: the prelude is compiled by it.
add_executable(orvane_qjsc ${QJS_DIR}/qjsc.c ${QJS_DIR}/quickjs-libc.c)
target_compile_definitions(orvane_qjsc PRIVATE _GNU_SOURCE CONFIG_VERSION="2021-03-27")
target_compile_options(orvane_qjsc PRIVATE -w -fno-sanitize=undefined)
target_link_libraries(orvane_qjsc PRIVATE orvane_quickjs Threads::Threads dl)

set(PRELUDE_JS ${CMAKE_CURRENT_SOURCE_DIR}/sandbox/worker/prelude.js)
set(PRELUDE_C ${CMAKE_CURRENT_BINARY_DIR}/prelude_bytecode.c)
add_custom_command(OUTPUT ${PRELUDE_C}
  COMMAND orvane_qjsc -c -o ${PRELUDE_C} -N orvane_prelude ${PRELUDE_JS}
  DEPENDS orvane_qjsc ${PRELUDE_JS}
  COMMENT "Compiling the script prelude to bytecode")

# The frames and text rules shared by the worker and the desktop.
add_library(orvane_sandbox_wire STATIC src/sandbox/wire.cpp)
target_include_directories(orvane_sandbox_wire PUBLIC include)
target_link_libraries(orvane_devtools PUBLIC orvane_sandbox_wire)

# The worker: one job per process, no GTK, WebKit, curl or OpenSSL.
pkg_check_modules(SECCOMP REQUIRED IMPORTED_TARGET libseccomp)
if(ORVANE_FUZZ OR ORVANE_SANITIZE)
  set(SECCOMP_STATIC PkgConfig::SECCOMP)
else()
  find_library(SECCOMP_STATIC NAMES libseccomp.a REQUIRED)
endif()
find_package(nlohmann_json REQUIRED)
# The wire's source is compiled in, not linked: the fuzz build instruments the library.
set(WORKER_SOURCES sandbox/worker/main.cpp sandbox/worker/engine.cpp sandbox/worker/confine.cpp src/sandbox/wire.cpp
                   ${PRELUDE_C})
add_executable(orvane-sandbox ${WORKER_SOURCES})
target_include_directories(orvane-sandbox PRIVATE include)
target_link_libraries(orvane-sandbox PRIVATE orvane_quickjs nlohmann_json::nlohmann_json
                      ${SECCOMP_STATIC})
set_source_files_properties(${PRELUDE_C} PROPERTIES COMPILE_OPTIONS -w)
# Linked statically: no loader and no relocations, so a start costs little
# (not under the sanitizers, whose runtimes are shared).
if(NOT ORVANE_FUZZ AND NOT ORVANE_SANITIZE)
  target_link_options(orvane-sandbox PRIVATE -static)
endif()
set_target_properties(orvane-sandbox PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
# Installed beside orvane-desktop, which starts it.
install(TARGETS orvane-sandbox RUNTIME DESTINATION bin)

# A worker with one extra global, __probe_open(path), that tries to open a
# file: the tests see the filter kill it.
add_executable(orvane-sandbox-probe ${WORKER_SOURCES})
target_compile_definitions(orvane-sandbox-probe PRIVATE ORVANE_SANDBOX_PROBE)
target_include_directories(orvane-sandbox-probe PRIVATE include)
target_link_libraries(orvane-sandbox-probe PRIVATE orvane_quickjs nlohmann_json::nlohmann_json
                      ${SECCOMP_STATIC})

# The desktop's side: the worker pool, the link that serves one run.
target_sources(orvane_devtools PRIVATE src/sandbox/workers.cpp src/sandbox/sandbox.cpp)
# The function map, help texts and run ids; the handler's script job and tool calls.
target_sources(orvane_devtools PRIVATE src/script/script.cpp src/server/script_job.cpp)
target_compile_definitions(orvane_devtools PRIVATE
  ORVANE_SANDBOX_BUILT="$<TARGET_FILE:orvane-sandbox>")
add_dependencies(orvane_devtools orvane-sandbox)

orvane_test(NAME devtools_sandbox_tests SOURCES tests/sandbox/wire_test.cpp tests/sandbox/sandbox_test.cpp
  LIBS orvane_devtools)
target_compile_definitions(devtools_sandbox_tests PRIVATE
  SANDBOX_WORKER="$<TARGET_FILE:orvane-sandbox>" SANDBOX_PROBE="$<TARGET_FILE:orvane-sandbox-probe>")
add_dependencies(devtools_sandbox_tests orvane-sandbox orvane-sandbox-probe)

orvane_test(NAME devtools_script_tests SOURCES tests/script/script_test.cpp tests/script/job_test.cpp
  LIBS orvane_devtools)
add_dependencies(devtools_script_tests orvane-sandbox)

# The official MCP TypeScript SDK client runs scripts through orvane-mcp and the core's test server.
find_program(NODE_EXECUTABLE node)
if(NODE_EXECUTABLE AND ORVANE_GUI)
  add_test(NAME script_e2e COMMAND ${NODE_EXECUTABLE} --test script.test.mjs
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests/script/e2e)
  set_tests_properties(script_e2e PROPERTIES LABELS "gui;e2e" TIMEOUT 120
    ENVIRONMENT "BIN=${CMAKE_BINARY_DIR}/bin/orvane-mcp;SERVER=${CMAKE_BINARY_DIR}/bin/devmcp-test-server;SDK=${CMAKE_CURRENT_SOURCE_DIR}/bridge/tests/e2e/node_modules/@modelcontextprotocol/sdk/dist/esm")
endif()

# The prelude's added methods against Node.js as the oracle.
if(NODE_EXECUTABLE)
  orvane_test(NAME devtools_prelude_oracle_tests SOURCES tests/sandbox/prelude_oracle_test.cpp LIBS orvane_devtools)
  target_include_directories(devtools_prelude_oracle_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_compile_definitions(devtools_prelude_oracle_tests PRIVATE SANDBOX_WORKER="$<TARGET_FILE:orvane-sandbox>"
                             NODE_EXECUTABLE="${NODE_EXECUTABLE}")
  add_dependencies(devtools_prelude_oracle_tests orvane-sandbox)
endif()
