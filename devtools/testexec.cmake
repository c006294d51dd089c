# Recorded test runs: the test state and its rules, the handler's test
# operations, the run's evidence and screenshots.
target_sources(orvane_devtools PRIVATE src/testexec/testexec.cpp src/server/test_ops.cpp src/server/test_evidence.cpp
  src/server/test_recorder.cpp src/dispatch/test_runs.cpp src/testexec/credentials.cpp src/server/test_credentials.cpp)

orvane_test(NAME devtools_testexec_tests SOURCES tests/testexec/testexec_test.cpp tests/testexec/run_test.cpp
  tests/testexec/credentials_test.cpp tests/testexec/recorder_test.cpp
  LIBS orvane_devtools ZLIB::ZLIB)
target_include_directories(devtools_testexec_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(devtools_testexec_tests orvane-sandbox)
