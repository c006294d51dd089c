/*
 * Exercises the command list, the argument precheck and dispatch. The list and decoding tests call
 * find_command and precheck directly, with no body bound, and compare whole error texts, so any
 * change of wording shows up here. The dispatch tests bind bodies first, then send calls through
 * the table and collect the replies, in place for sync commands and through a future for async
 * ones.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "commands/registry.h"
#include "ipc/table.h"

namespace {

using ipc::Call;
using ipc::Json;

// Builds a call that appears to come from the main window; bytes_payload keeps its default, and a
// test that needs it sets it afterwards.
Call make_call(std::string name, Json args) {
  Call c;
  c.name = std::move(name);
  c.args = std::move(args);
  c.caller = {"main", "main", "orvane://localhost/"};
  return c;
}

// The totals are exact, so adding or removing a command, or changing its mode, means updating 123
// or 88 here.
TEST(CommandList, HoldsEveryCommandOnceWithItsMode) {
  const auto& list = ipc::command_list();
  EXPECT_EQ(list.size(), 123u);
  std::set<std::string_view> names;
  size_t async = 0;
  for (const auto& c : list) {
    // insert reports false for a name already in the set, which is how a duplicate is caught.
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    if (c.mode == ipc::Mode::Async) ++async;
  }
  EXPECT_EQ(async, 88u);
  ASSERT_NE(ipc::find_command("ping"), nullptr);
  // Lookup is exact: neither letter case nor a trailing space is forgiven.
  EXPECT_EQ(ipc::find_command("Ping"), nullptr);
  EXPECT_EQ(ipc::find_command("ping "), nullptr);
}

struct DecodeCase {
  const char* command;
  const char* args;  // JSON text
  const char* error;  // expected reply of the precheck, "" when it passes
};

class Decoding : public testing::TestWithParam<DecodeCase> {};

// Stops at an unknown command before the spec is dereferenced, then runs the precheck alone.
TEST_P(Decoding, RefusesOrPassesExactly) {
  const auto& c = GetParam();
  ipc::CommandTable table;
  const auto* spec = ipc::find_command(c.command);
  ASSERT_NE(spec, nullptr);
  auto r = table.precheck(make_call(c.command, Json::parse(c.args)), *spec);
  // The error is a char pointer, so it is wrapped in a string to compare its text and not its
  // address.
  if (std::string(c.error).empty()) {
    EXPECT_TRUE(r.has_value()) << r.error();
  } else {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

// The rows probe the edges of each type. 4294967296 is 2^32, one more than a u32 holds, so limit
// is refused. A null tabId counts as missing because it is required, while a null limit in
// bookmarks_search passes because it is optional. sinceUpdatedAt takes -5, but intervalMs refuses
// -1. An array payload fails browser_tab_close, which must look up a key, yet passes for ping,
// where the precheck has no key to look up.
INSTANTIATE_TEST_SUITE_P(
    Table, Decoding,
    testing::Values(
        DecodeCase{"browser_tab_close", "{}",
                   "invalid args `tabId` for command `browser_tab_close`: command browser_tab_close missing required key tabId"},
        DecodeCase{"browser_tab_close", R"({"tabId": "t1"})", ""},
        DecodeCase{"browser_tab_close", R"({"tabId": null})",
                   "invalid args `tabId` for command `browser_tab_close`: command browser_tab_close missing required key tabId"},
        DecodeCase{"browser_tab_close", R"({"tabId": 7})",
                   "invalid args `tabId` for command `browser_tab_close`: invalid type: integer `7`, expected a string"},
        DecodeCase{"resources_watch", R"({"intervalMs": -1})",
                   "invalid args `intervalMs` for command `resources_watch`: invalid value: integer `-1`, expected u64"},
        DecodeCase{"resources_watch", R"({"intervalMs": 2.5})",
                   "invalid args `intervalMs` for command `resources_watch`: invalid type: floating point `2.5`, expected u64"},
        DecodeCase{"resources_watch", R"({"intervalMs": 1000})", ""},
        DecodeCase{"whats_new_list", "{}",
                   "invalid args `limit` for command `whats_new_list`: command whats_new_list missing required key limit"},
        DecodeCase{"whats_new_list", R"({"limit": 4294967296})",
                   "invalid args `limit` for command `whats_new_list`: invalid value: integer `4294967296`, expected u32"},
        DecodeCase{"bookmarks_search", R"({"query": "a", "limit": null})", ""},
        DecodeCase{"bookmarks_search", R"({"query": "a"})", ""},
        DecodeCase{"bookmarks_list", R"({"sinceUpdatedAt": -5})", ""},
        DecodeCase{"whats_new_set_enabled", R"({"enabled": "yes"})",
                   "invalid args `enabled` for command `whats_new_set_enabled`: invalid type: string \"yes\", expected a boolean"},
        DecodeCase{"browser_session_probe", R"({"domains": ["a", 1]})",
                   "invalid args `domains` for command `browser_session_probe`: invalid type: integer `1`, expected a string"},
        // The first failing argument in decoding order is the one reported.
        DecodeCase{"browser_tab_navigate", R"({"url": 1})",
                   "invalid args `tabId` for command `browser_tab_navigate`: command browser_tab_navigate missing required key tabId"},
        DecodeCase{"browser_tab_set_bounds", R"({"tabId": "t", "x": 1, "y": 2.5, "w": -3, "h": 1e300})", ""},
        DecodeCase{"browser_tab_close", R"(["t1"])",
                   "invalid args `tabId` for command `browser_tab_close`: command browser_tab_close expected an object of "
                   "arguments, got sequence"},
        // A key named "state" is the argument of media_local_state only; others ignore it.
        DecodeCase{"media_local_state", "{}",
                   "invalid args `state` for command `media_local_state`: command media_local_state missing required key state"},
        DecodeCase{"ping", R"({"state": 1, "app": 2, "value": 3})", ""},
        DecodeCase{"ping", "[1,2]", ""}));

TEST(Decoding, BytesPayloadFailsAtTheFirstKeyedArgument) {
  ipc::CommandTable table;
  auto call = make_call("secret_set", Json());
  // The arguments stay null, which is no object either; the expected text shows that the bytes
  // flag is tested before the shape of the arguments.
  call.bytes_payload = true;
  auto r = table.precheck(call, *ipc::find_command("secret_set"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `scope` for command `secret_set`: command secret_set expected a value for key scope but the IPC "
            "call used a bytes payload");
}

TEST(Decoding, RecordChecksRunInOrder) {
  ipc::CommandTable table;
  // A check returns nullopt to accept a value, or the reason that ends up after the argument and
  // command names in the error.
  table.set_record_check("SiteDataKind", [](const Json& v) -> std::optional<std::string> {
    if (v.is_string() && (v == "cookies" || v == "cache")) return std::nullopt;
    return "unknown variant";
  });
  auto spec = ipc::find_command("browser_tab_clear_site_data");
  // Because kinds is a list, the check sees the item "cookies" and not the array around it.
  // Passing data() relies on the listed name being null-terminated.
  EXPECT_TRUE(table.precheck(make_call(spec->name.data(), Json::parse(R"({"tabId":"a","kinds":["cookies"]})")), *spec));
  auto r = table.precheck(make_call(spec->name.data(), Json::parse(R"({"tabId":"a","kinds":["x"]})")), *spec);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `kinds` for command `browser_tab_clear_site_data`: unknown variant");
}

// Fits commands that reply before dispatch returns, since the callback writes to a local by
// reference. An error becomes an object with an "error" key, and without a reply the result stays
// null.
Json run_sync(const ipc::CommandTable& t, Call c, bool* handled = nullptr) {
  Json out;
  bool h = t.dispatch(std::move(c), [&](ipc::Reply r) { out = r ? *r : Json{{"error", r.error()}}; });
  if (handled) *handled = h;
  return out;
}

TEST(Dispatch, PingAnswersPongWhateverItIsGiven) {
  ipc::CommandTable table;
  commands::register_all(table);
  for (const char* args : {"null", "{}", R"({"value": 1})", R"("text")"}) {
    bool handled = false;
    EXPECT_EQ(run_sync(table, make_call("ping", Json::parse(args)), &handled), Json("pong")) << args;
    EXPECT_TRUE(handled);
  }
}

TEST(Dispatch, UnknownAndUnboundNamesAreNotHandled) {
  ipc::CommandTable table;
  commands::register_all(table);
  for (const char* name : {"Ping", "nope", "", "plugin:event|listen"}) {
    // Starts as true so that the false expected below has to come from dispatch.
    bool handled = true;
    run_sync(table, make_call(name, Json::object()), &handled);
    EXPECT_FALSE(handled) << name;
  }
}

TEST(Dispatch, AsyncBodiesReplyFromTheRuntime) {
  ipc::CommandTable table;
  // This table has just the one body, bound here in place of the registered commands.
  table.bind_async("whats_new_list", [](ipc::Args a) -> asio::awaitable<ipc::Reply> {
    // A failed read ends the coroutine with the accessor's error as its reply.
    auto limit = CO_TRY(a.u32("limit"));
    ipc::Reply out = Json(limit * 2);
    co_return out;
  });
  auto call = [&](Json args) {
    std::promise<ipc::Reply> p;
    // The future is taken before dispatch, and get() blocks until the reply arrives, which keeps
    // the promise alive for a callback on another thread.
    auto f = p.get_future();
    // True means the call was taken on, not that it succeeded: the call without a limit also
    // expects true and gets its error through the reply.
    EXPECT_TRUE(table.dispatch(make_call("whats_new_list", std::move(args)), [&](ipc::Reply r) { p.set_value(std::move(r)); }));
    return f.get();
  };
  // 21 passes the u32 check and the body doubles it to 42.
  EXPECT_EQ(*call(Json{{"limit", 21}}), Json(42));
  auto bad = call(Json::object());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid args `limit` for command `whats_new_list`: command whats_new_list missing required key limit");
}

TEST(Dispatch, BindingRefusesUnlistedNamesAndWrongModes) {
  ipc::CommandTable table;
  EXPECT_THROW(table.bind("not_a_command", [](const ipc::Args&) -> ipc::Reply { return Json(); }), std::logic_error);
  // The name is listed, but as async, so the sync bind refuses it just as it does an unknown name.
  EXPECT_THROW(table.bind("whats_new_list", [](const ipc::Args&) -> ipc::Reply { return Json(); }), std::logic_error);
}

}  // namespace
