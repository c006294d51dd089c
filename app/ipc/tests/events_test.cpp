/*
 * Runs a real emitter thread against a blocking sink to show that replacing a sink waits for it,
 * then that emitting without a sink reports an error.
 */
#include "ipc/events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

// A test's recorder may go once it is replaced: a call already in it must end first.
TEST(EventSink, ReplacingWaitsForTheCallUnderWayAndNoSinkIsAnError) {
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  bool finished = false;
  ipc::set_event_sink([&](std::string_view, std::string_view, const base::json::Json&) {
    entered.set_value();
    released.wait();
    finished = true;
  });
  std::thread emitter([] { ipc::emit_main("tick", base::json::Json::object()); });
  entered.get_future().wait();
  auto replaced = std::async(std::launch::async, [] { ipc::set_event_sink({}); });
  // A timeout is the wanted result: the replacement is still blocked because the sink has not been
  // released.
  EXPECT_EQ(replaced.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  release.set_value();
  replaced.wait();
  // The plain bool needs no atomic, since the sink's write comes before the locked countdown that
  // the replacement waits for.
  EXPECT_TRUE(finished);
  emitter.join();

  auto r = ipc::try_emit_to("main", "tick", base::json::Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no window receives events in this process");
}

}  // namespace
