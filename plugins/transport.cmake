# The loopback client, covers and state connection, and the fake plugin the tests run.
target_sources(orvane_plugins PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/client.cpp ${CMAKE_CURRENT_LIST_DIR}/src/covers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/state.cpp)

find_package(fmt REQUIRED)
pkg_check_modules(PLUGINS_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_executable(fake_plugin ${CMAKE_CURRENT_LIST_DIR}/tests/fake_plugin/main.cpp)
target_link_libraries(fake_plugin PRIVATE PkgConfig::PLUGINS_HTTPLIB fmt::fmt)

orvane_test(NAME plugins_transport_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/client_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/covers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/state_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/startup_test.cpp
  LIBS orvane_plugins PkgConfig::PLUGINS_HTTPLIB)
target_include_directories(plugins_transport_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)
target_compile_definitions(plugins_transport_tests PRIVATE FAKE_PLUGIN="$<TARGET_FILE:fake_plugin>")
add_dependencies(plugins_transport_tests fake_plugin)
target_sources(orvane_plugins PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/connect.cpp)
# The broker of the process, published at start-up; its events go to the main window.
target_sources(orvane_plugins PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/startup.cpp)
