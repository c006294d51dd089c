# The HTML run report written beside report.json.
target_sources(orvane_devtools PRIVATE src/report_html/render.cpp)

orvane_test(NAME devtools_report_html_tests SOURCES tests/report_html/render_test.cpp LIBS orvane_devtools)
target_include_directories(devtools_report_html_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
