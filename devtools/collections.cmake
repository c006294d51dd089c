# Collections of saved tests: plans, the run record and its report.
target_sources(orvane_devtools PRIVATE src/collections/plan.cpp src/collections/record.cpp src/collections/run.cpp
  src/collections/player.cpp)

orvane_test(NAME devtools_collections_tests SOURCES tests/collections/record_test.cpp tests/collections/plan_test.cpp tests/collections/run_test.cpp
  LIBS orvane_devtools)
target_include_directories(devtools_collections_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_sources(orvane_devtools PRIVATE src/dispatch/collections.cpp)
target_sources(devtools_dispatcher_tests PRIVATE tests/dispatch/collections_test.cpp)

# A whole collection replayed in real sandbox workers.
orvane_test(NAME devtools_collection_replay_tests SOURCES tests/collections/replay_test.cpp LIBS orvane_devtools)
target_include_directories(devtools_collection_replay_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(devtools_collection_replay_tests orvane-sandbox)
