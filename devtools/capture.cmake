# Page capture: redaction of URLs and bodies, drain and error-event readers.
target_sources(orvane_devtools PRIVATE
  src/capture/redact_web.cpp src/capture/json_body.cpp src/capture/fields.cpp src/capture/records.cpp src/capture/drain.cpp src/capture/refresh.cpp
  src/errors/event.cpp src/errors/fingerprint.cpp src/errors/store.cpp src/hub/hub.cpp src/listing/listing.cpp)

orvane_test(NAME devtools_capture_tests SOURCES
  tests/capture/redact_web_test.cpp tests/capture/drain_test.cpp tests/capture/refresh_test.cpp tests/errors/event_test.cpp tests/errors/fingerprint_test.cpp tests/errors/store_test.cpp tests/hub/hub_test.cpp tests/listing/listing_test.cpp
  LIBS orvane_devtools)
target_include_directories(devtools_capture_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(devtools_capture_tests PRIVATE PkgConfig::RE2)
