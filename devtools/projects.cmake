# Projects: configuration, secrets and ignore rules, saved-test files, run
# history, finding tests and projects.
target_sources(orvane_devtools PRIVATE src/project/config.cpp src/project/secrets.cpp src/project/ignore.cpp
  src/project/projects.cpp src/project/summary.cpp src/saved/saved.cpp src/saved/find.cpp src/savedexec/runs.cpp src/savedexec/save.cpp
  src/savedexec/control.cpp src/savedexec/execute.cpp src/savedexec/progress.cpp src/dispatch/test_run.cpp
  src/history/history.cpp)

orvane_test(NAME devtools_project_tests SOURCES tests/project/config_test.cpp tests/project/secrets_test.cpp
  tests/project/ignore_test.cpp tests/project/projects_test.cpp tests/project/summary_test.cpp
  tests/saved/saved_test.cpp tests/saved/find_test.cpp tests/savedexec/runs_test.cpp tests/savedexec/save_test.cpp tests/history/history_test.cpp
  LIBS orvane_devtools)
target_include_directories(devtools_project_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)

# Replays of saved tests in real sandbox workers.
orvane_test(NAME devtools_replay_tests SOURCES tests/savedexec/execute_test.cpp tests/savedexec/control_test.cpp LIBS orvane_devtools)
target_include_directories(devtools_replay_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(devtools_replay_tests orvane-sandbox)
