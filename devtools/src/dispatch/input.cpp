// Text and key input: type, select and press_key.
#include <fmt/format.h>

#include <algorithm>

#include "devtools/input/keys.h"
#include "devtools/server/args.h"
#include "devtools/tools/args.h"
#include "devtools/tools/results.h"
#include "dispatch/arms.h"
#include "dispatch/common.h"

namespace devtools::dispatch {
namespace {

// In characters, not bytes.
constexpr size_t kMaxText = 100000;
// Fails the call in native mode. In the other modes the next text is used as a note, and the page
// types instead.
constexpr std::string_view kNotReached = "native typing did not reach the field";
constexpr std::string_view kRetyped = "native typing did not reach the field; typed synthetically";
constexpr std::string_view kRewritten =
    "the field holds something other than the text typed (an input mask, maxlength, or the page rewrote it)";
constexpr std::string_view kNoKeydown = "the native key was sent but the page saw no trusted keydown";
constexpr std::string_view kKeydownNote = "the page saw no native keydown; sent a synthetic one";
// Used twice: when the first look at the field shows it is not sensitive, and when the page
// refuses at the moment of typing.
constexpr std::string_view kNotSensitive =
    "refused: a secret is only typed into a password, one-time-code or other sensitive field (one the page can never "
    "read back to you); this field is not one";
constexpr std::string_view kCredentialNote =
    "a credential is set in one page call that checks the tab's origin and the field, never with native keys";

// The last field check within the deadline: at once when it matches.
asio::awaitable<std::optional<SortedJson>> await_field(Call& c, std::chrono::milliseconds deadline) {
  const auto start = std::chrono::steady_clock::now();
  // The latest answer that did not match, kept so the caller can still see whether the field
  // changed. It stays empty if every page call failed.
  std::optional<SortedJson> last;
  for (;;) {
    auto awaited30 = c.page("checkField", kNoArgs, 1500ms);
    auto check = co_await std::move(awaited30);
    if (check) {
      if (bool_is(*check, "matches", true)) co_return *check;
      last = *check;
    }
    // Tested after a check, so the field is looked at once even with a deadline of zero. The last
    // check may end past the deadline, since each page call has its own limit of 1500 ms.
    if (std::chrono::steady_clock::now() - start >= deadline) co_return last;
    auto awaited31 = sleep_for(50ms);
    co_await std::move(awaited31);
  }
}

}  // namespace

// Turns the call's credential into options. Any credential binds the typing to its origin; only a
// secret one also demands a sensitive field and hides the length.
asio::awaitable<base::Result<Out>> type(Call& c) {
  TypeOptions options;
  if (const auto& typing = c.call.credential) {
    options.expect_origin = typing->origin;
    options.require_sensitive = typing->secret;
    options.hide_length = typing->secret;
  }
  auto awaited = type_text_with(c, options);
  co_return co_await std::move(awaited);
}

// Focuses the field, then tries native keys and checks that they arrived, and otherwise lets the
// page set the text. Native mode fails where the other modes fall back with a note. A credential
// skips native keys in every mode. With submit, the call then waits to see where the tab lands.
asio::awaitable<base::Result<Out>> type_text_with(Call& c, const TypeOptions& options) {
  auto target = tools::target(c.json(), true);
  if (!target) co_return base::fail(target.error());
  auto text = server::require(c.args, "text");
  if (!text) co_return base::fail(text.error());
  if (auto fits = tools::within_chars(*text, kMaxText, "text"); !fits) co_return base::fail(fits.error());
  const size_t chars = tools::char_count(*text);
  const bool submit = server::arg_bool(c.args, "submit");
  const bool append = server::arg_bool(c.args, "append");
  auto mode = tools::input_mode(c.json());
  if (!mode) co_return base::fail(mode.error());
  const bool allow_password = c.call.settings.groups.passwordFields;

  SortedJson focus_args = *target;
  // The text is sent with the focus step because checkField takes no arguments: the page must
  // already know what the field is compared with.
  focus_args["text"] = *text;
  focus_args["append"] = append;
  focus_args["allowPassword"] = allow_password;
  auto awaited32 = c.page("focusField", focus_args, 10s);
  auto focus = co_await std::move(awaited32);
  if (!focus) co_return base::fail(focus.error());
  const std::string ref = tools::str_of(*focus, "ref");
  nav::Before before = tools::before_of(*focus);
  // Stored before anything is typed, so it describes the tab ahead of the action. The same value
  // is given to settle() at the end.
  c.dispatcher.remember(c.tab(), before);
  const bool multiline = bool_is(*focus, "multiline", true);
  // Either option is enough to keep the text away from native keys.
  const bool credential = options.expect_origin || options.require_sensitive;
  if (options.require_sensitive && !bool_is(*focus, "sensitive", true))
    co_return base::fail(std::string(kNotSensitive));

  // A secret's length would tell something about it, so only true is reported in its place.
  SortedJson result{{"typed", options.hide_length ? SortedJson(true) : SortedJson(chars)},
                    {"ref", ref},
                    {"target", member_or_null(*focus, "fingerprint")}};
  if (bool_is(*focus, "sensitive", true)) result["sensitive"] = true;
  // Empty both when the page did the typing and when there was nothing to send, so native_done is
  // needed to tell the two apart.
  std::optional<input::NativeReport> native;
  bool native_done = false;  // typed natively (a report, or nothing to send)
  std::optional<std::string> note;
  if (credential) {
    // A focus move or navigation between a check and native keys would send
    // the secret elsewhere: the page checks and sets it in one turn.
    if (*mode != tools::InputMode::Synthetic) note = std::string(kCredentialNote);
  } else if (*mode != tools::InputMode::Synthetic) {
    // Text that cannot be expressed as keys ends a native-only call. Otherwise the reason becomes
    // the note and the page types the text.
    auto strokes = input::text_strokes(*text, multiline);
    if (!strokes) {
      if (*mode == tools::InputMode::Native) co_return base::fail(strokes.error());
      note = strokes.error();
    } else if (strokes->empty() && append) {
      native_done = true;  // nothing to send, no view asked
    } else {
      // Empty text without append means the field is to be emptied, which takes a key even though
      // the text has none: one backspace.
      if (strokes->empty()) strokes->push_back(input::backspace());
      input::Keys keys{std::move(*strokes)};
      auto awaited33 = c.host().native_input(c.tab(), std::move(keys));
      auto sent = co_await std::move(awaited33);
      if (!sent) {
        if (*mode == tools::InputMode::Native) co_return base::fail(sent.error());
        note = sent.error();
      } else {
        // Longer text gets more time: 100 characters allow 1100 ms. The cap of 15000 ms applies
        // from 4734 characters on.
        auto deadline = std::chrono::milliseconds(std::min<uint64_t>(800 + 3 * chars, 15000));
        auto awaited34 = await_field(c, deadline);
        auto check = co_await std::move(awaited34);
        bool matches = check && bool_is(*check, "matches", true);
        bool changed = check && bool_is(*check, "changed", true);
        // A change without a match still counts as typed. The keys did arrive, and typing again
        // through the page could enter the text twice when appending.
        if (matches || changed) {
          native = *sent;
          native_done = true;
          if (!matches) {
            result["valueMatches"] = false;
            note = std::string(kRewritten);
          }
        } else {
          if (*mode == tools::InputMode::Native) co_return base::fail(std::string(kNotReached));
          // Neither a match nor a change was seen, so native_done stays false and the page types
          // the text below.
          note = std::string(kRetyped);
        }
      }
    }
  }

  SortedJson submitted = nullptr;
  if (native_done) {
    if (submit) {
      input::Keys enter{{input::enter()}};
      auto awaited35 = c.host().native_input(c.tab(), std::move(enter));
      auto entered = co_await std::move(awaited35);
      submitted = "enter";
      // The native Enter could not be sent, so the page presses it on the same ref. The effect it
      // reports, if any, replaces "enter" in the result.
      if (!entered) {
        SortedJson press_args{{"key", "Enter"}, {"ref", ref}};
        auto awaited36 = c.page("pressKey", press_args, 10s);
        auto pressed = co_await std::move(awaited36);
        if (!pressed) co_return base::fail(pressed.error());
        if (pressed->is_object() && pressed->contains("effect")) submitted = (*pressed)["effect"];
      }
    }
  } else {
    // On this path the page types and submits in one call, so no separate Enter follows.
    SortedJson type_args{
        {"ref", ref}, {"text", *text}, {"append", append}, {"submit", submit}, {"allowPassword", allow_password}};
    // Sent along so the page checks the origin in the same call that sets the text. The earlier
    // focus step cannot vouch for it, since the tab may have navigated in between.
    if (options.expect_origin) type_args["expectOrigin"] = *options.expect_origin;
    if (options.require_sensitive) type_args["requireSensitive"] = true;
    auto awaited37 = c.page("type", type_args, 10s);
    auto typed = co_await std::move(awaited37);
    if (!typed) co_return base::fail(typed.error());
    // A refusal comes back inside a successful answer, so it has to be looked for here. Reasons
    // other than the origin are reported as a field that is not sensitive.
    if (SortedJson refused = member_or_null(*typed, "refused"); credential && !refused.is_null()) {
      if (refused == "origin" && options.expect_origin)
        co_return base::fail(
            fmt::format("refused: the tab left {} before the credential was typed", *options.expect_origin));
      co_return base::fail(std::string(kNotSensitive));
    }
    submitted = member_or_null(*typed, "submitted");
  }

  // Nothing had to be sent, so there is no report to hand to put_native(). An empty one would look
  // the same as typing done by the page.
  if (native_done && !native) {
    result["input"] = "native";
    if (note) result["inputNote"] = *note;
  } else {
    tools::put_native(result, native, note);
  }
  // Only a submit is expected to move the page, so plain typing returns without waiting.
  if (submit) {
    result["submitted"] = submitted;
    auto awaited38 = settle(c, before, nav::input_params());
    nav::Landing landing = co_await std::move(awaited38);
    tools::put_landed(result, landing);
  }
  co_return Out::page_json(fmt::format("the result of type in tab {}", c.tab()), std::move(result));
}

// Chooses options through the page alone; there is no native path and no input mode. The call then
// waits for the tab to settle, as a change of selection can navigate.
asio::awaitable<base::Result<Out>> select(Call& c) {
  auto target = tools::target(c.json(), true);
  if (!target) co_return base::fail(target.error());
  SortedJson values = SortedJson::array();
  const SortedJson& args = c.json();
  // Entries that are not strings are skipped, and strings past the first 100 are dropped without
  // an error. [1, "a"] selects just "a", while [1] ends up empty and is refused.
  if (args.is_object() && args.contains("values") && args["values"].is_array())
    for (const SortedJson& v : args["values"])
      if (v.is_string() && values.size() < 100) values.push_back(v);
  if (values.empty()) co_return base::fail("`values` must be a non-empty array of strings");
  SortedJson op_args = *target;
  op_args["values"] = std::move(values);
  auto awaited39 = c.page("select", op_args, 10s);
  auto answer = co_await std::move(awaited39);
  if (!answer) co_return base::fail(answer.error());
  // The state from before the choice is part of the answer to the select call, as there is no
  // separate focus step to supply it.
  nav::Before before = tools::before_of(*answer);
  c.dispatcher.remember(c.tab(), before);
  auto awaited40 = settle(c, before, nav::select_params());
  nav::Landing landing = co_await std::move(awaited40);
  SortedJson result = SortedJson::object();
  // Each member is copied only if the page sent it, so the result has no null placeholders.
  if (answer->is_object()) {
    if (answer->contains("selected")) result["selected"] = (*answer)["selected"];
    if (answer->contains("ref")) result["ref"] = (*answer)["ref"];
    if (answer->contains("fingerprint")) result["target"] = (*answer)["fingerprint"];
  }
  tools::put_landed(result, landing);
  co_return Out::page_json(fmt::format("the result of select in tab {}", c.tab()), std::move(result));
}

// Checks the key, mode and target first, so bad input fails before focus moves. Then it focuses,
// tries the native key where allowed, and leaves the press to the page if no native report comes
// back.
asio::awaitable<base::Result<Out>> press_key(Call& c) {
  auto key = server::require(c.args, "key");
  if (!key) co_return base::fail(key.error());
  auto combo = input::parse_combo(*key);
  if (!combo) co_return base::fail(combo.error());
  auto mode = tools::input_mode(c.json());
  if (!mode) co_return base::fail(mode.error());
  auto target = tools::target(c.json(), false);
  if (!target) co_return base::fail(target.error());
  SortedJson focus_args = *target;
  if (input::edits_text(*combo)) {
    // The page refuses a key that would type into a password field while the switch is off.
    focus_args["typing"] = true;
    focus_args["allowPassword"] = c.call.settings.groups.passwordFields;
  }
  auto awaited41 = c.page("focusTarget", focus_args, 10s);
  auto focus = co_await std::move(awaited41);
  if (!focus) co_return base::fail(focus.error());
  std::optional<std::string> ref;
  // May stay empty. The page press then gets a null ref, and the result names no target.
  if (focus->is_object() && focus->contains("ref") && (*focus)["ref"].is_string()) ref = (*focus)["ref"];
  nav::Before before = tools::before_of(*focus);
  c.dispatcher.remember(c.tab(), before);

  std::optional<input::NativeReport> native;
  std::optional<std::string> note;
  // Holds until a native report proves the key arrived. It decides whether the page presses the
  // key below, so a key that was seen is not pressed twice.
  bool synthetic = true;
  // Some combinations are never sent natively. Native mode refuses them, and the other modes go to
  // the page with a note.
  if (input::synthetic_only(*combo)) {
    if (*mode == tools::InputMode::Native) co_return base::fail(std::string(input::synthetic_only_error(*combo)));
    note = std::string(input::synthetic_only_note(*combo));
  } else if (*mode != tools::InputMode::Synthetic) {
    input::NativeInput keys = input::Keys{{combo->stroke}};
    Unseen unseen{kNoKeydown, kKeydownNote};
    auto awaited42 =
        try_native(c, std::move(keys), before, "trustedKeyDown", *mode == tools::InputMode::Native, unseen);
    auto tried = co_await std::move(awaited42);
    // An error ends the call, but an answer without a report does not: its note is kept and the
    // page presses the key.
    if (!tried) co_return base::fail(tried.error());
    native = tried->report;
    note = tried->note;
    synthetic = !native;
  }
  SortedJson result{{"pressed", *key}};
  if (synthetic) {
    SortedJson press_args{{"key", *key}, {"ref", ref ? SortedJson(*ref) : SortedJson(nullptr)}};
    auto awaited43 = c.page("pressKey", press_args, 10s);
    auto pressed = co_await std::move(awaited43);
    if (!pressed) co_return base::fail(pressed.error());
    SortedJson effect = member_or_null(*pressed, "effect");
    if (!effect.is_null()) result["effect"] = std::move(effect);
  }
  if (ref) {
    result["ref"] = *ref;
    result["target"] = member_or_null(*focus, "fingerprint");
  }
  tools::put_native(result, native, note);
  const uint16_t code = combo->stroke.key_code;
  // Only these key codes wait for the tab to settle and report a landing. Other keys return at
  // once.
  if (code == 0x24 || code == 0x31 || code == 0x4C) {
    auto awaited44 = settle(c, before, nav::input_params());
    nav::Landing landing = co_await std::move(awaited44);
    tools::put_landed(result, landing);
  }
  co_return Out::page_json(fmt::format("the result of press_key in tab {}", c.tab()), std::move(result));
}

}  // namespace devtools::dispatch
