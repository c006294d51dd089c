# Source-map lookup, performance records and the DevTools feed.
# Map documents run to megabytes: simdjson reads them.
pkg_check_modules(SIMDJSON REQUIRED IMPORTED_TARGET simdjson)
target_sources(orvane_devtools PRIVATE src/sourcemaps/decoder.cpp src/sourcemaps/lookup.cpp
  src/perf/record.cpp src/perf/snapshot.cpp src/perf/book.cpp src/perf/text.cpp
  src/feed/feed.cpp src/feed/ingest.cpp)
target_link_libraries(orvane_devtools PRIVATE PkgConfig::SIMDJSON)

orvane_test(NAME devtools_sourcemaps_tests SOURCES tests/sourcemaps/lookup_test.cpp tests/sourcemaps/decoder_test.cpp
  LIBS orvane_devtools)

orvane_test(NAME devtools_perf_tests SOURCES tests/perf/record_test.cpp tests/perf/snapshot_test.cpp tests/perf/book_test.cpp tests/perf/text_test.cpp
  LIBS orvane_devtools)

orvane_test(NAME devtools_feed_tests SOURCES tests/feed/feed_test.cpp tests/feed/ingest_test.cpp
  LIBS orvane_devtools)

# The reference reader checks every position of real bundler output
# (scripts/install-deps.sh installs the oracle's node_modules from its lock file).
add_executable(sourcemap_probe tests/sourcemaps/probe.cpp)
target_link_libraries(sourcemap_probe PRIVATE orvane_devtools)
find_program(NODE_EXECUTABLE node)
if(NODE_EXECUTABLE)
  add_test(NAME sourcemaps_oracle COMMAND ${NODE_EXECUTABLE} --test oracle.test.mjs
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests/sourcemaps/oracle)
  set_tests_properties(sourcemaps_oracle PROPERTIES LABELS e2e TIMEOUT 300
    ENVIRONMENT "SOURCEMAP_PROBE=$<TARGET_FILE:sourcemap_probe>")
endif()
