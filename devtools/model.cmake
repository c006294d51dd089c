# The MCP core's records and pure services: settings, the tool table and
# permission check, audit log, wrapper, agent URLs, argument readers, prompt,
# tool output, resource URIs, run ids and project roots.
target_sources(orvane_devtools PRIVATE
  src/policy/settings.cpp src/policy/tool_table.cpp src/policy/tools.cpp
  src/server/args.cpp src/server/audit.cpp src/server/out.cpp src/server/records.cpp src/server/resources.cpp
  src/untrusted/wrap.cpp src/urls/agent_url.cpp src/prompts/prompts.cpp
  src/testrun/runs.cpp src/project/roots.cpp)
