# Test-run recording: the private file writer, the animated-PNG writer, the
# run records with their report files and the HTML report.
find_package(ZLIB REQUIRED)
pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)  # the animated PNG's CRC-32
target_sources(orvane_devtools PRIVATE
  src/testrun/private_file.cpp src/testrun/records.cpp src/testrun/mask.cpp src/testrun/closing.cpp src/testrun/storage.cpp src/apng/apng.cpp)
target_link_libraries(orvane_devtools PRIVATE PkgConfig::DEFLATE)

pkg_check_modules(RECORDING_PNG REQUIRED IMPORTED_TARGET libpng)  # decodes frames in tests
orvane_test(NAME devtools_recording_tests SOURCES
  tests/apng/apng_test.cpp tests/testrun/private_file_test.cpp tests/testrun/records_test.cpp tests/testrun/closing_test.cpp tests/testrun/storage_test.cpp
  LIBS orvane_devtools ZLIB::ZLIB PkgConfig::RECORDING_PNG)
target_include_directories(devtools_recording_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
