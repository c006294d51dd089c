# The MCP core's records and pure services: settings, the tool table and
# permission check, audit log, wrapper, agent URLs, argument readers, prompt,
# tool output, resource URIs, run ids and project roots.
target_sources(orvane_devtools PRIVATE
  src/policy/settings.cpp src/policy/tool_table.cpp src/policy/tools.cpp
  src/server/args.cpp src/server/audit.cpp src/server/out.cpp src/server/records.cpp src/server/resources.cpp
  src/untrusted/wrap.cpp src/urls/agent_url.cpp src/prompts/prompts.cpp
  src/testrun/runs.cpp src/project/roots.cpp)

orvane_test(NAME devtools_model_tests SOURCES
  tests/policy/settings_test.cpp tests/policy/tools_test.cpp
  tests/server/wrap_args_test.cpp tests/server/audit_test.cpp tests/server/out_test.cpp tests/server/records_test.cpp
  tests/urls/agent_url_test.cpp tests/prompts/prompts_test.cpp tests/testrun/runs_test.cpp tests/project/roots_test.cpp
  LIBS orvane_devtools)
target_include_directories(devtools_model_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
