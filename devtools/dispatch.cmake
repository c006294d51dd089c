# The dispatcher's helpers: argument checks and result fields, the landing
# watch, the drawer tool's arguments and the snapshot diff.
target_sources(orvane_devtools PRIVATE
  src/tools/args.cpp src/tools/results.cpp src/nav/watch.cpp src/ui/show_args.cpp src/snapdiff/diff.cpp
  src/dispatch/errors_listing.cpp)

# The dispatcher and its arms.
target_sources(orvane_devtools PRIVATE
  src/dispatch/dispatcher.cpp src/dispatch/pages.cpp src/dispatch/snapshots.cpp src/dispatch/landing.cpp
  src/dispatch/pointer.cpp src/dispatch/navigation.cpp src/dispatch/input.cpp
  src/dispatch/checks.cpp src/dispatch/telemetry.cpp src/dispatch/saved_tests.cpp)

orvane_test(NAME devtools_dispatch_tests SOURCES
  tests/tools/args_test.cpp tests/tools/results_test.cpp tests/nav/watch_test.cpp tests/ui/show_args_test.cpp
  tests/snapdiff/diff_test.cpp tests/dispatch/errors_listing_test.cpp
  LIBS orvane_devtools)

orvane_test(NAME devtools_dispatcher_tests SOURCES
  tests/dispatch/pages_test.cpp tests/dispatch/snapshots_test.cpp tests/dispatch/pointer_test.cpp tests/dispatch/input_test.cpp tests/dispatch/checks_test.cpp tests/dispatch/saved_tests_test.cpp
  LIBS orvane_devtools)
