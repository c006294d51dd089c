/*
 * Pins down what a client sees of the prompts: the list with its arguments, and the message built
 * for a ticket. One test compares the full text once, and the later ones compare only its first
 * line, where the ticket, flow and env are filled in. Refusals are checked by their exact error
 * text. The functions under test are called with plain JSON, so no server or project folder is
 * needed.
 */
#include "devtools/prompts/prompts.h"

#include <gtest/gtest.h>

namespace devtools::prompts {
namespace {

using base::json::Json;

// The tests that vary the arguments look only at this line, as the numbered steps are compared in
// full elsewhere. A text without a line break is returned whole, since find then gives npos.
std::string first_line(const Json& result) {
  std::string text = result["messages"][0]["content"]["text"];
  return text.substr(0, text.find('\n'));
}

TEST(Prompts, ListHasTheOnePrompt) {
  const Json l = list();
  ASSERT_EQ(l["prompts"].size(), 1u);
  const Json& p = l["prompts"][0];
  EXPECT_EQ(p["name"], "create-test-for-ticket");
  EXPECT_EQ(
      p["description"],
      "Write and save a reproducible Orvane test for a ticket, then open it in Orvane so the user can watch it with "
      "▶ Play");
  // The checks below go by position, so the order ticket, flow, env is part of what is tested.
  ASSERT_EQ(p["arguments"].size(), 3u);
  EXPECT_EQ(p["arguments"][0]["name"], "ticket");
  EXPECT_EQ(p["arguments"][0]["required"], true);
  const std::string ticket_help = p["arguments"][0]["description"];
  // Only the start and end of the help are compared; the example in between is free to change.
  EXPECT_TRUE(ticket_help.starts_with("The ticket, e.g. ")) << ticket_help;
  EXPECT_TRUE(ticket_help.ends_with("#31 or its URL")) << ticket_help;
  EXPECT_EQ(p["arguments"][1]["name"], "flow");
  EXPECT_EQ(p["arguments"][1]["description"], "What to test, in words (optional: otherwise read it from the ticket)");
  EXPECT_EQ(p["arguments"][1]["required"], false);
  EXPECT_EQ(p["arguments"][2]["name"], "env");
  EXPECT_EQ(p["arguments"][2]["description"], "The env of .orvane/config.json to use (optional)");
}

TEST(Prompts, TicketOnlyGivesTheFiveLines) {
  // The spaces around ABC-12 must be gone in all places where the ticket is used: the description,
  // the first line and the test_save call in step 3.
  auto got = get("create-test-for-ticket", Json::parse(R"({"ticket":" ABC-12 "})"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["description"], "Reproducible Orvane test for ABC-12");
  ASSERT_EQ((*got)["messages"].size(), 1u);
  EXPECT_EQ((*got)["messages"][0]["role"], "user");
  EXPECT_EQ((*got)["messages"][0]["content"]["type"], "text");
  const std::string text = (*got)["messages"][0]["content"]["text"];
  // Compared word for word, so any edit to the prompt's wording has to be repeated here. In step 3
  // the ticket stands as a quoted string, ready to be copied into a script call.
  EXPECT_EQ(
      text,
      "Create a reproducible Orvane test for ticket ABC-12, covering the flow the ticket describes (read the ticket "
      "first).\n"
      "1. Call orvane_project_info() to see the project's envs and credential names (never values). If a login "
      "needs a credential that is not declared, ask me to add it to .orvane/config.json as a reference (keychain "
      "set in Orvane, env ORVANE_TEST_…, or local in a gitignored .orvane/secrets.local.json). Never write a "
      "password anywhere.\n"
      "2. Write the script with run_script: one orvane.test(name, async () => {…}, {record: 'actions'}) with an "
      "orvane.step per stage; navigate with orvane.url('/path'); log in with orvane.fill({locator, credential: "
      "'<name>', field: 'username'|'password'|'otp'}); check outcomes with "
      "orvane.expect.visible/text/url/request/noErrors. Write the test name, step names, screenshot names and "
      "expectations in English, even if I, the ticket or the page use another language (locators keep the page's "
      "own text). Run it until it passes (or fails for the reason the ticket reports).\n"
      "3. Save it: test_save({name, script, ticket: \"ABC-12\"}) (temporary: true if I only need it for now).\n"
      "4. Call test_open_in_orvane({id}) and tell me it is ready: I will press ▶ Play in Orvane to watch it. Then "
      "post the run's markdown summary (test_run_get) as a comment on the ticket if I ask.");
}

TEST(Prompts, FlowEnvAndRefusals) {
  struct Case {
    const char* name;
    const char* args;  // nullptr: no arguments at all
    // Holds the expected first line of a successful prompt or, when refused is true, the whole
    // error.
    std::string first_line_or_error;
    // Optional arguments are forgiving: a blank flow counts as missing and the number 7 as env is
    // ignored. The ticket is not, so a blank, a number or an array in place of the object is
    // refused. Values are trimmed before quoting, so the env given as a"b with spaces around it
    // comes out as "a\"b". Names match by exact case, and a line break in an unknown name is
    // escaped, which keeps the error on one line.
    bool refused = false;
  } cases[] = {
      {"create-test-for-ticket", R"({"ticket":"ABC-12","env":"staging"})",
       "Create a reproducible Orvane test for ticket ABC-12, covering the flow the ticket describes (read the ticket "
       "first). Use env \"staging\"."},
      {"create-test-for-ticket", R"({"ticket":"ABC-12","flow":"  checkout with a coupon ","env":" a\"b "})",
       "Create a reproducible Orvane test for ticket ABC-12, covering this flow: checkout with a coupon. Use env "
       "\"a\\\"b\"."},
      {"create-test-for-ticket", R"({"ticket":"ABC-12","flow":"   ","env":7})",
       "Create a reproducible Orvane test for ticket ABC-12, covering the flow the ticket describes (read the ticket "
       "first)."},
      {"create-test-for-ticket", R"({"ticket":"  \t "})", "the ticket argument is required", true},
      {"create-test-for-ticket", R"({"ticket":12})", "the ticket argument is required", true},
      {"create-test-for-ticket", R"({})", "the ticket argument is required", true},
      {"create-test-for-ticket", nullptr, "the ticket argument is required", true},
      {"create-test-for-ticket", R"(["ABC-12"])", "the ticket argument is required", true},
      {"Create-Test-For-Ticket", R"({"ticket":"ABC-12"})", "unknown prompt \"Create-Test-For-Ticket\"", true},
      {"say \"hi\"\n", R"({"ticket":"ABC-12"})", "unknown prompt \"say \\\"hi\\\"\\n\"", true},
  };
  for (const auto& c : cases) {
    // Stays empty for nullptr, which tests a request without arguments as a case apart from an
    // empty object.
    std::optional<Json> args;
    if (c.args) args = Json::parse(c.args);
    auto got = get(c.name, args);
    if (c.refused) {
      // args may be nullptr, and streaming a null char pointer is undefined, hence the fallback to
      // an empty string.
      ASSERT_FALSE(got) << c.name << " " << (c.args ? c.args : "");
      EXPECT_EQ(got.error(), c.first_line_or_error);
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(first_line(*got), c.first_line_or_error);
    }
  }
}

TEST(Prompts, LongTextsAreCutByCharactersWithoutMarker) {
  std::string flow;
  // "ü" takes two bytes in UTF-8, so flow is 2000 characters but 4000 bytes long. This tells a
  // limit in characters from one in bytes.
  for (int i = 0; i < 2000; ++i) flow += "ü";
  std::string ticket(700, 'T');
  std::string name(80, 'n');
  auto got = get("create-test-for-ticket", Json{{"ticket", ticket}, {"flow", flow}});
  ASSERT_TRUE(got);
  // Both texts are cut to 500 characters: 500 bytes of the ticket and 1000 bytes of the flow. A
  // cut at 500 bytes would leave only 250 characters of the flow. The full stop follows directly,
  // with no ellipsis.
  EXPECT_EQ(first_line(*got), "Create a reproducible Orvane test for ticket " + ticket.substr(0, 500) +
                                  ", covering this flow: " + flow.substr(0, 1000) + ".");
  EXPECT_EQ((*got)["description"], "Reproducible Orvane test for " + ticket.substr(0, 500));
  // An unknown name is quoted up to 60 characters. The arguments lack a ticket as well, so this
  // also shows that the name is checked first.
  EXPECT_EQ(get(name, Json::object()).error(), "unknown prompt \"" + name.substr(0, 60) + "\"");
}

}  // namespace
}  // namespace devtools::prompts
