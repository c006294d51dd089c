/*
 * Turns an asynchronous command into a plain call: registers the commands on the given state in a
 * fresh table, dispatches one by name and blocks until the reply callback fires.
 */
#pragma once
// One IPC command through the real command table, called as the interface calls it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "agent_runtime/commands.h"

namespace agent_runtime::testing {

inline ipc::Reply call_command(const std::shared_ptr<AgentState>& state, const char* name,
                               ipc::Json args = ipc::Json::object()) {
  ipc::CommandTable table;
  register_commands(table, state);
  ipc::Call c;
  c.name = name;
  c.args = std::move(args);
  c.caller = {"main", "main", "orvane://localhost/"};
  // Shared with the callback, so the promise lives until the last of the two lets go.
  auto done = std::make_shared<std::promise<ipc::Reply>>();
  auto f = done->get_future();
  EXPECT_TRUE(table.dispatch(std::move(c), [done](ipc::Reply r) { done->set_value(std::move(r)); }));
  EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  return f.get();
}

}  // namespace agent_runtime::testing
