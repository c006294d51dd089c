/*
 * Describes a single prompt and builds its text from the caller's arguments. list() announces the
 * name and the arguments; get() checks the name, reads each argument through text_arg and returns
 * one user message with numbered steps. Both depend on the same name constant and argument keys,
 * so a change to a key has to be made in both.
 */
#include "devtools/prompts/prompts.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "base/unicode.h"
#include "chars.h"

namespace devtools::prompts {

using base::json::Json;

namespace {

// The limit, in characters, for each argument that is copied into the prompt text.
constexpr size_t kArgChars = 500;

Json argument(std::string_view name, std::string_view description, bool required) {
  Json a = Json::object();
  a["name"] = std::string(name);
  a["description"] = std::string(description);
  a["required"] = required;
  return a;
}

// The trimmed text of a string argument, when it is one and not blank.
std::optional<std::string> text_arg(const std::optional<Json>& args, std::string_view key) {
  // A wrong type is treated like a missing argument: an optional one falls back to its default
  // wording, and `ticket` leads to the "required" error.
  if (!args || !args->is_object()) return std::nullopt;
  auto it = args->find(key);
  if (it == args->end() || !it->is_string()) return std::nullopt;
  std::string_view trimmed = base::unicode::trim(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  // Cut after trimming, so that leading blanks do not use up the limit.
  return chars::first(trimmed, kArgChars);
}

}  // namespace

Json list() {
  Json prompt = Json::object();
  prompt["name"] = std::string(kName);
  prompt["description"] =
      "Write and save a reproducible Orvane test for a ticket, then open it in Orvane so the user can watch it with ▶ "
      "Play";
  prompt["arguments"] = Json::array({
      argument("ticket", "The ticket, e.g. orvane/shop#31 or its URL", true),
      argument("flow", "What to test, in words (optional: otherwise read it from the ticket)", false),
      argument("env", "The env of .orvane/config.json to use (optional)", false),
  });
  Json out = Json::object();
  out["prompts"] = Json::array({std::move(prompt)});
  return out;
}

base::Result<Json> get(std::string_view name, const std::optional<Json>& arguments) {
  // The unknown name is shortened and quoted, which keeps a long or odd one from filling the
  // message.
  if (name != kName) return base::fail(fmt::format("unknown prompt {}", base::debug_quoted(chars::first(name, 60))));
  auto ticket = text_arg(arguments, "ticket");
  if (!ticket) return base::fail("the ticket argument is required");
  auto flow = text_arg(arguments, "flow");
  auto env = text_arg(arguments, "env");
  // Without a flow the prompt sends the reader to the ticket. The env sentence brings its own
  // leading space, so leaving it out leaves no gap after the full stop.
  const std::string flow_text =
      flow ? fmt::format("this flow: {}", *flow) : "the flow the ticket describes (read the ticket first)";
  const std::string env_text = env ? fmt::format(" Use env {}.", base::debug_quoted(*env)) : "";

  std::string text =
      fmt::format("Create a reproducible Orvane test for ticket {}, covering {}.{}\n", *ticket, flow_text, env_text);
  text +=
      "1. Call orvane_project_info() to see the project's envs and credential names (never values). If a login needs a "
      "credential that is not declared, ask me to add it to .orvane/config.json as a reference (keychain set in "
      "Orvane, env ORVANE_TEST_…, or local in a gitignored .orvane/secrets.local.json). Never write a password "
      "anywhere.\n";
  text +=
      "2. Write the script with run_script: one orvane.test(name, async () => {…}, {record: 'actions'}) with an "
      "orvane.step per stage; navigate with orvane.url('/path'); log in with orvane.fill({locator, credential: "
      "'<name>', field: 'username'|'password'|'otp'}); check outcomes with "
      "orvane.expect.visible/text/url/request/noErrors. Write the test name, step names, screenshot names and "
      "expectations in English, even if I, the ticket or the page use another language (locators keep the page's own "
      "text). Run it until it passes (or fails for the reason the ticket reports).\n";
  // This piece goes through fmt, so literal braces are doubled here: `{{name` prints `{name`. The
  // next piece is appended as it is, and its single braces around `id` are plain text.
  text += fmt::format(
      "3. Save it: test_save({{name, script, ticket: \"{}\"}}) (temporary: true if I only need it for now).\n",
      *ticket);
  text +=
      "4. Call test_open_in_orvane({id}) and tell me it is ready: I will press ▶ Play in Orvane to watch it. Then post "
      "the run's markdown summary (test_run_get) as a comment on the ticket if I ask.";

  Json content = Json::object();
  content["type"] = "text";
  content["text"] = std::move(text);
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = std::move(content);
  Json out = Json::object();
  out["description"] = fmt::format("Reproducible Orvane test for {}", *ticket);
  out["messages"] = Json::array({std::move(message)});
  return out;
}

}  // namespace devtools::prompts
