// The dispatcher's arms end to end in real WebKit: fixture pages on loopback,
// the agent library in each view, native input through GDK.
#include <gtest/gtest.h>

#include "../engine/tests/harness.h"
#include "devtools/dispatch/dispatcher.h"
#include "devtools/policy/tools.h"
#include "page_backed_host.h"

namespace dispatch_test {
namespace {

using base::json::SortedJson;
using devtools::server::Out;
using engine_test::Harness;

constexpr const char* kButtons = R"(<!doctype html><meta charset=utf-8>
<style>#cover{position:fixed;left:0;top:100px;width:400px;height:100px;background:#ccc}</style>
<button id=change onclick="this.textContent='Changed'">Change</button>
<div style="height:120px"></div>
<button id=hidden style="position:absolute;left:20px;top:130px" onclick="window.hits=(window.hits||0)+1">Under</button>
<div id=cover>overlay</div>)";

constexpr const char* kForm = R"html(<!doctype html><meta charset=utf-8>
<input id=email aria-label=Email>
<input id=pw type=password aria-label=Password>
<input id=card aria-label=Card oninput="this.value=this.value.replace(/\D/g,'').replace(/(\d{4})(?=\d)/g,'$1 ')">)html";

class DispatchGui : public testing::Test {
 protected:
  void SetUp() override {
    h_.page("/buttons.html", kButtons);
    h_.page("/form.html", kForm);
    view_ = h_.new_view();
    views_->views["t1"] = view_;
    host_->settings_value.enabled = true;
  }
  void TearDown() override { h_.close(view_); }

  base::Result<Out> call(std::string_view tool, SortedJson args) {
    auto tabs = h_.run(host_->list_tabs());
    devtools::server::ToolCall call;
    call.spec = devtools::policy::spec(tool);
    call.tab_id = "t1";
    call.tabs = tabs;
    if (auto* t = devtools::server::find_tab(tabs, "t1")) call.tab = *t;
    call.settings = host_->settings();
    call.args = std::move(args);
    return h_.run(handler_->run(std::move(call)));
  }
  SortedJson json_of(const base::Result<Out>& out) {
    EXPECT_TRUE(out) << (out ? "" : out.error());
    if (!out) return nullptr;
    return std::get<devtools::server::out::PageJson>(out->v).data;
  }
  std::string ref_of(const std::string& role, const std::string& name) {
    auto found = json_of(call("find", SortedJson{{"role", role}, {"name", name}}));
    return found["matches"][0]["ref"];
  }

  Harness& h_ = Harness::get();
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<Views> views_ = std::make_shared<Views>();
  std::shared_ptr<PageBackedHost> host_ = std::make_shared<PageBackedHost>(views_);
  std::shared_ptr<devtools::dispatch::Dispatcher> dispatcher_ = devtools::dispatch::Dispatcher::make();
  std::shared_ptr<devtools::server::Handler> handler_ = devtools::server::Handler::without_session(
      devtools::server::Shared::detached(host_, nullptr), dispatcher_->runner());
};

TEST_F(DispatchGui, ANativeClickThatChangesTextStaysOnThePage) {
  ASSERT_TRUE(h_.load(view_, "/buttons.html"));
  auto r = json_of(call("click", SortedJson{{"ref", ref_of("button", "Change")}}));
  EXPECT_EQ(r["input"], "native");
  EXPECT_EQ(r["navigated"], false);
  EXPECT_EQ(h_.js(view_, "return document.getElementById('change').textContent"), "Changed");
}

TEST_F(DispatchGui, ACoveredButtonIsRefusedAndSeesNoEvent) {
  ASSERT_TRUE(h_.load(view_, "/buttons.html"));
  auto out = call("click", SortedJson{{"ref", ref_of("button", "Under")}});
  auto r = json_of(out);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["clicked"], false);
  EXPECT_FALSE(r["obscuredBy"].is_null());
  ASSERT_TRUE(out);
  EXPECT_NE(out->error(), nullptr);
  EXPECT_EQ(h_.js(view_, "return String(window.hits || 0)"), "0");

  auto forced = json_of(call("click", SortedJson{{"ref", ref_of("button", "Under")}, {"force", true}}));
  EXPECT_EQ(forced["input"], "synthetic");
  EXPECT_EQ(forced["inputNote"], "force=true: a synthetic click goes to the target even though something covers it");
  EXPECT_EQ(h_.js(view_, "return String(window.hits || 0)"), "1");
}

TEST_F(DispatchGui, DroppedNativeInputFallsBackOrFails) {
  ASSERT_TRUE(h_.load(view_, "/buttons.html"));
  host_->drop_native = true;
  std::string ref = ref_of("button", "Change");
  auto auto_mode = json_of(call("click", SortedJson{{"ref", ref}}));
  EXPECT_EQ(auto_mode["input"], "synthetic");
  EXPECT_EQ(auto_mode["inputNote"],
            "the page saw no native mousedown (a listener may have swallowed it); sent a synthetic click");
  EXPECT_EQ(h_.js(view_, "return document.getElementById('change').textContent"), "Changed");
  auto native = call("click", SortedJson{{"ref", ref}, {"input", "native"}});
  ASSERT_FALSE(native);
  EXPECT_EQ(native.error(), "the native click was sent but the page saw no trusted mousedown");
}

TEST_F(DispatchGui, TypingReportsWhatTheFieldHolds) {
  ASSERT_TRUE(h_.load(view_, "/form.html"));
  auto email = json_of(call("type", SortedJson{{"ref", ref_of("textbox", "Email")}, {"text", "a@b.test"}}));
  EXPECT_EQ(email["input"], "native");
  EXPECT_FALSE(email.contains("valueMatches"));
  EXPECT_EQ(h_.js(view_, "return document.getElementById('email').value"), "a@b.test");

  auto card = json_of(call("type", SortedJson{{"ref", ref_of("textbox", "Card")}, {"text", "42424242"}}));
  EXPECT_EQ(card["input"], "native");
  EXPECT_EQ(card["valueMatches"], false);
  EXPECT_EQ(h_.js(view_, "return document.getElementById('card').value"), "4242 4242");

  auto tab = json_of(call("type", SortedJson{{"ref", ref_of("textbox", "Email")}, {"text", "x\ty"}}));
  EXPECT_EQ(tab["input"], "synthetic");
  EXPECT_EQ(tab["inputNote"],
            "the text contains the control character U+0009, which a native key stroke would not insert as text");
}

TEST_F(DispatchGui, PasswordFieldsNeedTheSwitch) {
  ASSERT_TRUE(h_.load(view_, "/form.html"));
  std::string pw = ref_of("textbox", "Password");
  const std::string refusal = "typing into a password field is off";
  auto typed = call("type", SortedJson{{"ref", pw}, {"text", "hunter2"}});
  ASSERT_FALSE(typed);
  EXPECT_NE(typed.error().find(refusal), std::string::npos) << typed.error();
  auto pressed = call("press_key", SortedJson{{"ref", pw}, {"key", "a"}});
  ASSERT_FALSE(pressed);
  EXPECT_NE(pressed.error().find(refusal), std::string::npos) << pressed.error();
  EXPECT_EQ(h_.js(view_, "return document.getElementById('pw').value"), "");
  // Keys that do not edit text still reach the field.
  EXPECT_TRUE(call("press_key", SortedJson{{"ref", pw}, {"key", "ArrowLeft"}}));
}

TEST_F(DispatchGui, AgentCodeReadsSensitiveFieldsAsEmpty) {
  h_.page("/login.html",
          "<!doctype html><form id=f><input name=user value=ann><input name=pw type=password aria-label=pw>"
          "<input name=otp autocomplete=one-time-code></form>");
  ASSERT_TRUE(h_.load(view_, "/login.html"));
  h_.js(view_, "document.forms.f.pw.value = 'hunter2'; document.forms.f.otp.value = '123456'; return ''");
  host_->settings_value.groups.evaluate = true;
  auto read = call("evaluate", SortedJson{{"expression",
                                           "const f = document.forms.f; const d = new FormData(f);"
                                           "[f.user.value, f.pw.value, f.otp.value, d.get('user'), d.get('pw'), "
                                           "d.get('otp'), f.querySelector('[type=password]').value]"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(SortedJson::parse(std::get<devtools::server::out::PageText>(read->v).text),
            (SortedJson{"ann", "", "", "ann", "", "", ""}));
  EXPECT_EQ(h_.js(view_, "return document.forms.f.pw.value + ' ' + new FormData(document.forms.f).get('pw')"),
            "hunter2 hunter2");

  // The library itself still sees what it types into a password field.
  host_->settings_value.groups.passwordFields = true;
  auto typed = json_of(call("type", SortedJson{{"ref", ref_of("textbox", "pw")}, {"text", "s3cret"}}));
  EXPECT_EQ(typed["input"], "native");
  EXPECT_EQ(typed["sensitive"], true);
  EXPECT_FALSE(typed.contains("valueMatches"));
  EXPECT_EQ(h_.js(view_, "return document.forms.f.pw.value"), "s3cret");
}

TEST_F(DispatchGui, ACredentialGoesOnlyWhereItWasChecked) {
  // The password field hands the focus on as soon as it gets it.
  h_.page("/secret.html",
          "<!doctype html><input id=decoy aria-label=Decoy>"
          "<input id=pw type=password aria-label=Pw onfocus=\"setTimeout(() => decoy.focus(), 0)\">");
  ASSERT_TRUE(h_.load(view_, "/secret.html"));
  host_->settings_value.groups.passwordFields = true;
  std::string origin = h_.url("/");
  origin.pop_back();
  auto credential = [&](std::string ref, devtools::dispatch::TypeOptions options) {
    auto tabs = h_.run(host_->list_tabs());
    devtools::server::ToolCall call;
    call.spec = devtools::policy::spec("type");
    call.tab_id = "t1";
    call.tabs = tabs;
    call.settings = host_->settings();
    call.args = SortedJson{{"ref", std::move(ref)}, {"text", "s3cret"}};
    return h_.run(dispatcher_->type_text_with(*handler_, std::move(call), std::move(options)));
  };
  const std::string values = "return decoy.value + '|' + pw.value";

  auto elsewhere = credential(ref_of("textbox", "Pw"), {"http://127.0.0.1:1", true, false});
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), "refused: the tab left http://127.0.0.1:1 before the credential was typed");
  auto plain = credential(ref_of("textbox", "Decoy"), {origin, true, false});
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().starts_with("refused: a secret is only typed into a password")) << plain.error();
  EXPECT_EQ(h_.js(view_, values), "|");

  auto typed = json_of(credential(ref_of("textbox", "Pw"), {origin, true, true}));
  EXPECT_EQ(typed["typed"], true);
  EXPECT_EQ(typed["sensitive"], true);
  EXPECT_EQ(typed["input"], "synthetic");
  EXPECT_EQ(h_.js(view_, values), "|s3cret");
}

TEST_F(DispatchGui, LinksAndReloadsReportTheirLanding) {
  h_.page("/links.html", "<!doctype html><a href=/other.html>Other</a> <a href=#part>Part</a><h1 id=part>Part</h1>");
  h_.page("/other.html", "<!doctype html><title>Other</title><p>other page</p>");
  ASSERT_TRUE(h_.load(view_, "/links.html"));
  auto back = call("back", SortedJson::object());
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error(), "there is no page to go to");

  auto fragment = json_of(call("click", SortedJson{{"ref", ref_of("link", "Part")}}));
  EXPECT_EQ(fragment["navigated"], true);
  EXPECT_EQ(fragment["newDocument"], false);
  EXPECT_FALSE(fragment.contains("note"));

  auto other = json_of(call("click", SortedJson{{"ref", ref_of("link", "Other")}}));
  EXPECT_EQ(other["navigated"], true);
  EXPECT_EQ(other["newDocument"], true);
  EXPECT_EQ(other["note"], "the tab shows a new document: refs from earlier snapshots are stale");
  EXPECT_TRUE(other["url"].get<std::string>().ends_with("/other.html"));

  auto reload = json_of(call("reload", SortedJson::object()));
  EXPECT_EQ(reload["newDocument"], true);
  EXPECT_EQ(reload["settled"], true);
}

TEST_F(DispatchGui, SnapshotDiffRemembersTheTab) {
  ASSERT_TRUE(h_.load(view_, "/buttons.html"));
  auto first = call("snapshot_diff", SortedJson::object());
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(std::get<devtools::server::out::PageText>(first->v).footer.ends_with(
      "No earlier snapshot of this tab in this session, so this is a full one; the next snapshot_diff will be a "
      "diff."));
  auto same = call("snapshot_diff", SortedJson::object());
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(std::get<devtools::server::out::PageText>(same->v).text, "no changes since your last snapshot of this tab");
  h_.js(view_, "document.getElementById('change').textContent = 'Pay [ref=e1]'; return ''");
  auto changed = call("snapshot_diff", SortedJson::object());
  ASSERT_TRUE(changed) << changed.error();
  const std::string& text = std::get<devtools::server::out::PageText>(changed->v).text;
  EXPECT_TRUE(text.starts_with("0 added, 0 removed, 1 changed\n~ button ")) << text;
}

}  // namespace
}  // namespace dispatch_test
