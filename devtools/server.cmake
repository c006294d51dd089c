# Sources and tests of devtools added by this area:
#   target_sources(orvane_devtools PRIVATE src/...)
#   orvane_test(NAME devtools_server_tests SOURCES tests/... LIBS orvane_devtools)
