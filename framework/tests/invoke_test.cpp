// The invoke envelope with a command of the test's own: the framework needs none of the application's.
#include "framework/invoke.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace {

using framework::Args;
using framework::Call;
using framework::Json;
using framework::Reply;

// Fills in a fixed caller, as these tests vary just the name, the arguments and the payload kind.
Call make_call(std::string name, Json args, bool bytes = false) {
  Call c;
  c.name = std::move(name);
  c.args = std::move(args);
  c.bytes_payload = bytes;
  c.caller = {"main", "main", "orvane://localhost/"};
  return c;
}

// Pins the exact error texts, so a change of wording in Args fails here. The cases go through a
// required u32 and cover a good value, an absent key, a null, null args, a wrong type, a
// non-object and a bytes payload.
TEST(InvokeArgs, DecodeByKeyWithTheFixedTexts) {
  struct Case {
    const char* args;
    bool bytes;
    const char* error;  // of args.u32("n"); "" when it reads
  };
  for (const Case& c : {
           Case{R"({"n": 7})", false, ""},
           Case{"{}", false, "invalid args `n` for command `echo`: command echo missing required key n"},
           Case{R"({"n": null})", false, "invalid args `n` for command `echo`: command echo missing required key n"},
           Case{"null", false, "invalid args `n` for command `echo`: command echo missing required key n"},
           Case{R"({"n": 2.5})", false,
                "invalid args `n` for command `echo`: invalid type: floating point `2.5`, expected u32"},
           Case{"[1]", false,
                "invalid args `n` for command `echo`: command echo expected an object of arguments, got sequence"},
           Case{"null", true,
                "invalid args `n` for command `echo`: command echo expected a value for key n but the IPC call used a "
                "bytes "
                "payload"},
       }) {
    // Kept in a named variable because Args holds a pointer to the call, not a copy.
    auto call = make_call("echo", Json::parse(c.args), c.bytes);
    auto r = Args(call, "echo").u32("n");
    if (std::string(c.error).empty())
      EXPECT_EQ(r.value(), 7u);
    else
      EXPECT_EQ(r ? std::string("passed") : r.error(), c.error) << c.args;
  }
  // Optional keys: missing and null are both absent.
  auto call = make_call("echo", Json::parse(R"({"b": null})"));
  // One key is missing and the other holds null; both succeed with an empty optional instead of an
  // error.
  EXPECT_EQ(Args(call, "echo").opt_flag("a").value(), std::nullopt);
  EXPECT_EQ(Args(call, "echo").opt_flag("b").value(), std::nullopt);
}

// Covers one synchronous body with a precheck, one that throws and one coroutine, all through the
// same dispatch.
TEST(InvokeTable, RoutesByExactNameAfterThePrecheck) {
  framework::CommandTable table;
  table.bind(
      "echo", [](const Args& a) -> Reply { return Json(a.text("v").value_or("?")); },
      [](const Call& c) -> base::Result<void> {
        // The error text reaches the reply unchanged, with no command name added, which tells a
        // precheck refusal from a failed body.
        if (c.args.is_object() && c.args.contains("bad")) return base::fail("refused before the body");
        return {};
      });
  table.bind("throws", [](const Args&) -> Reply { throw std::runtime_error("boom"); });
  table.bind_async("twice", [](Args a) -> asio::awaitable<Reply> {
    // A missing key leaves the coroutine here with the Args error as its reply, so the doubling is
    // not reached.
    auto n = CO_TRY(a.u64("n"));
    Reply out = Json(n * 2);
    co_return out;
  });
  // Makes both kinds of command look synchronous: an empty optional for an unbound name, the value
  // on success, and {"error": text} on failure.
  auto run = [&](const char* name, const char* args) -> std::optional<Json> {
    std::promise<Reply> p;
    auto f = p.get_future();
    if (!table.dispatch(make_call(name, Json::parse(args)), [&](Reply r) { p.set_value(std::move(r)); }))
      return std::nullopt;
    // A synchronous reply is already there, while an asynchronous one is waited for. The wait
    // blocks this thread, so the coroutine has to run on another.
    auto r = f.get();
    return r ? *r : Json{{"error", r.error()}};
  };
  EXPECT_EQ(run("echo", R"({"v":"hi"})"), Json("hi"));
  EXPECT_EQ(run("echo", R"({"bad":1})"), (Json{{"error", "refused before the body"}}));
  EXPECT_EQ(run("throws", "{}"), (Json{{"error", "command throws failed: boom"}}));
  EXPECT_EQ(run("twice", R"({"n":21})"), Json(42));
  EXPECT_EQ(run("twice", "{}"),
            (Json{{"error", "invalid args `n` for command `twice`: command twice missing required key n"}}));
  // Case, a trailing space and an empty name all miss, which shows that names are neither trimmed
  // nor folded.
  for (const char* name : {"Echo", "echo ", "", "nope"}) EXPECT_EQ(run(name, "{}"), std::nullopt) << name;
  EXPECT_TRUE(table.is_bound("twice"));
  EXPECT_FALSE(table.is_bound("Twice"));
}

}  // namespace
