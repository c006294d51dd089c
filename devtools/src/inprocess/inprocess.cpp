/*
 * Runs browser tools for a chat inside the host process, holding each chat to its own grant of
 * tabs, tool groups and web origins. A call finds or creates the chat's entry, works on a copy of
 * the grant, passes the expiry, tool list, policy and site checks, and goes to the chat's session
 * handler; the outcome becomes reply text and an audit record. The map of chats is guarded by
 * mutex_, and an entry's grant and opening count by the entry's own lock. Entry locks are released
 * before a co_await, so state can change meanwhile and is read or tested again afterwards.
 */
#include "devtools/inprocess/inprocess.h"

#include <fmt/format.h>

#include "base/url.h"
#include "devtools/capture/text.h"
#include "devtools/server/args.h"
#include "devtools/untrusted/wrap.h"
#include "devtools/urls/agent_url.h"

namespace devtools::inprocess {

using base::json::SortedJson;
using server::Out;

namespace {

constexpr size_t kSnapshotCap = 16000;
// Used when the call gives no usable maxChars; kSnapshotCap bounds the value when it does.
constexpr size_t kSnapshotDefault = 8000;
constexpr const char* kTabNote = "This is the tab this chat controls. snapshot it next.";

std::string chat_part(const std::string& id) {
  return capture::clean_text(id, 80, false);
}

// CallReply takes the text first and the code second, the reverse of these parameters. The final
// false marks the call as failed.
CallReply refused(std::string code, std::string text) {
  return CallReply{std::move(text), std::move(code), false};
}
CallReply refused(Refusal r) {
  return refused(std::move(r.code), std::move(r.text));
}

bool in_chat_list(std::string_view tool) {
  for (auto t : kChatTools)
    if (t == tool) return true;
  return false;
}

// Scope Shared works together with chat_tabs(), which rewrites each tab's shared flag from the
// grant. Both must be used for the same authorize() call, or the policy would judge the host's own
// flags.
policy::Settings chat_settings(const Grant& grant) {
  policy::Settings s;
  s.enabled = true;
  s.scope = policy::Scope::Shared;
  s.groups = grant.groups;
  return s;
}

// The host's tabs with `shared` true exactly for the chat's browser tabs.
std::vector<server::TabInfo> chat_tabs(std::vector<server::TabInfo> tabs, const Grant& grant) {
  for (auto& t : tabs) t.shared = t.kind == policy::TabKind::Browser && grant.tabs.count(t.id) > 0;
  return tabs;
}

std::string_view lower_www(std::string& host) {
  for (auto& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view h = host;
  if (h.starts_with("www.")) h.remove_prefix(4);
  return h;
}

// A URL the chat asks for, checked as open_tab and navigate do.
std::optional<Refusal> checked_url(const Grant& grant, const SortedJson& args, std::string* normalised) {
  auto url = server::require(args, "url");
  if (!url) return Refusal{"tool_error", url.error()};
  auto parsed = urls::agent_url(*url);
  if (!parsed) return Refusal{"tool_error", parsed.error()};
  // The grant is tested on the parsed href and not on the raw argument, so the check sees the same
  // form that open_tab passes on.
  if (auto r = check_target(grant, parsed->href())) return r;
  // Written only when every check has passed. Callers that need just the verdict pass nullptr.
  if (normalised) *normalised = parsed->href();
  return std::nullopt;
}

// The advice must match the exemptions in checked() and check_step(): back skips the page check,
// and navigate is judged by its target instead.
std::string page_refusal(const std::string& tab, std::string_view url, const Grant& grant) {
  auto origin = origin_of(url);
  return fmt::format(
      "tab {} is now on {}, outside the sites this chat may use ({}). Ask the user whether to continue there; until "
      "then only back, or navigate to an allowed URL, work on this tab.",
      tab, origin ? *origin : std::string("a non-web page"), grant.allowed_list());
}

// The cap applies to the text before wrapping, so a long page cannot cause the wrapper itself to
// be cut off.
std::string wrapped(const std::string& label, std::string_view text) {
  return untrusted::wrap(label, capture::clean_text(text, server::kOutputCap, true));
}

}  // namespace

// Index into chats_. entry() and forget() must both use it to reach the same slot.
std::string Caller::key() const {
  return "chat:" + chat_part(chat_id);
}
std::string Caller::via() const {
  return "chat:" + chat_part(chat_id);
}
std::string Caller::client_name() const {
  return "orvane-chat:" + chat_part(chat_id);
}

// Only reading, navigating and interacting are switched on. openai_tools() filters by these
// groups, and chat_settings() hands them to the policy.
policy::Groups Grant::chat_groups() {
  policy::Groups g;
  g.read = g.navigate = g.interact = true;
  g.network = g.console = g.screenshot = g.evaluate = g.passwordFields = g.script = g.tests = false;
  return g;
}

std::string Grant::allowed_list() const {
  if (allowed.empty()) return "none yet";
  std::string out;
  for (const auto& o : allowed) {
    if (!out.empty()) out += ", ";
    out += o;
  }
  return out;
}

// Judges the page a tab is on now. Blank and about: pages pass, and so does any page while no
// origin is bound yet. Once one is bound, a page without an http or https origin is refused.
bool Grant::page_allowed(std::string_view url) const {
  if (url.empty() || url.starts_with("about:")) return true;
  if (allowed.empty()) return true;
  auto origin = origin_of(url);
  return origin && allowed.count(*origin) > 0;
}

// Allowed sites are compared as these serialized strings, so whatever goes into Grant::allowed
// must come from here.
std::optional<std::string> origin_of(std::string_view url) {
  auto parsed = base::url::Url::parse(url);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) return std::nullopt;
  return parsed->origin().serialize();
}

bool same_site_host(std::string_view a, std::string_view b) {
  auto pa = base::url::Url::parse(a);
  auto pb = base::url::Url::parse(b);
  if (!pa || !pb || !pa->has_host() || !pb->has_host()) return false;
  std::string ha = pa->host(), hb = pb->host();
  return lower_www(ha) == lower_www(hb);
}

// Judges a URL about to be opened and is stricter than page_allowed(): about: pages are refused
// here even while the grant has no origin. An empty allowed set accepts any http or https target.
std::optional<Refusal> check_target(const Grant& grant, std::string_view url) {
  auto origin = origin_of(url);
  if (!origin) return Refusal{"tool_error", "only http and https URLs can be opened"};
  if (grant.allowed.empty() || grant.allowed.count(*origin)) return std::nullopt;
  return Refusal{"origin_not_allowed",
                 fmt::format("{} is outside the sites this chat may use ({}). Do not retry and do not look for a way "
                             "around it: ask the user whether Orvane may go to {}.",
                             *origin, grant.allowed_list(), *origin)};
}

// Forces compact mode and keeps interactive only if it is a boolean, otherwise true. For maxChars,
// 500 stays 500, 20000 becomes 16000 and a missing value becomes 8000.
SortedJson compact_snapshot_args(SortedJson args) {
  if (!args.is_object()) args = SortedJson::object();
  args["compact"] = true;
  if (!args.contains("interactive") || !args["interactive"].is_boolean()) args["interactive"] = true;
  auto max = server::arg_u64(base::json::Json(args), "maxChars");
  args["maxChars"] = max ? std::min<uint64_t>(*max, kSnapshotCap) : kSnapshotDefault;
  return args;
}

// Turns a tool result into the text the chat model reads. Content taken from a page is wrapped
// under its label, while the tool's own JSON goes out as it is.
std::string out_text(Out out) {
  using namespace server::out;
  return std::visit(
      [](auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, PageJson> || std::is_same_v<T, PageJsonError>) {
          return wrapped(v.label, server::json_compact(v.data));
        } else if constexpr (std::is_same_v<T, PageText> || std::is_same_v<T, PageTextData>) {
          std::string body = wrapped(v.label, v.text);
          // The footer is added after wrapping, so it stands outside the page content.
          if (!v.footer.empty()) body += "\n" + v.footer;
          return body;
        } else if constexpr (std::is_same_v<T, server::out::Json>) {
          return server::json_compact(v.value);
        } else if constexpr (std::is_same_v<T, Image>) {
          return "(an image: images are not sent to the chat model)";
        } else {
          // Takes every remaining alternative, so a new one must either have label and data
          // members or get its own branch above.
          return wrapped(v.label, server::json_compact(v.data)) + "\n(an image was omitted)";
        }
      },
      out.v);
}

InProcess::InProcess(std::shared_ptr<server::Host> host, std::shared_ptr<InProcessHost> opener,
                     std::shared_ptr<const server::AuditLog> audit, server::Runner runner)
    : shared_(server::Shared::detached(std::move(host), std::move(audit))),
      opener_(std::move(opener)),
      runner_(std::move(runner)) {}

// Creates the chat's entry on first use. Holding mutex_ throughout means two first calls at once
// get the same entry and session number. The returned pointer stays usable after forget() drops
// the map's copy.
std::shared_ptr<ChatEntry> InProcess::entry(const Caller& caller) {
  std::lock_guard lock(mutex_);
  auto& slot = chats_[caller.key()];
  if (!slot) {
    uint64_t session = server::kInProcessBase + next_session_++;
    shared_->name_session(session, caller.client_name());
    slot = std::make_shared<ChatEntry>();
    slot->session = session;
    slot->chat_id = caller.chat_id;
    slot->handler = server::Handler::for_session(shared_, session, runner_);
  }
  return slot;
}

Grant InProcess::grant(const Caller& caller) {
  auto e = entry(caller);
  auto lock = e->lock();
  return e->grant;
}

void InProcess::forget(const Caller& caller) {
  // Declared outside the locked block so that the entry's session is forgotten, and its last
  // reference possibly released, after mutex_ is free. An unknown chat returns early without being
  // created.
  std::shared_ptr<ChatEntry> gone;
  {
    std::lock_guard lock(mutex_);
    auto it = chats_.find(caller.key());
    if (it == chats_.end()) return;
    gone = std::move(it->second);
    chats_.erase(it);
  }
  shared_->forget_session(gone->session);
}

// Takes mutex_ first and then each entry's lock. Code holding an entry lock must not go on to take
// mutex_, or the two could deadlock. Erasing the tab also frees its place under max_tabs.
void InProcess::tab_closed(const std::string& tab) {
  std::lock_guard lock(mutex_);
  for (auto& [key, e] : chats_) {
    auto g = e->lock();
    e->grant.tabs.erase(tab);
  }
}

std::vector<SortedJson> InProcess::openai_tools(const Caller& caller) {
  Grant g = grant(caller);
  std::vector<SortedJson> out;
  for (auto name : kChatTools) {
    const auto* row = policy::spec(name);
    if (!row || !policy::group_allowed(g.groups, row->group)) continue;
    // Leaves out open_tab once the chat is full. Tabs still being opened are not counted here;
    // open_tab() makes the binding check under the lock.
    if (name == "open_tab" && g.tabs.size() >= g.max_tabs) continue;
    out.push_back(row->function_tool());
  }
  return out;
}

// The parameters are taken by value so they live in this coroutine's frame. checked() holds
// references to tool, tab_id and audit_error, and is awaited here before any of them goes away.
asio::awaitable<CallReply> InProcess::call(Caller caller, std::string tool, SortedJson args) {
  auto e = entry(caller);
  std::optional<std::string> tab_id;
  // Must be read before args is moved into checked(). A tabId that is not a string counts as
  // absent.
  if (auto t = args.find("tabId"); t != args.end() && t->is_string()) tab_id = t->get<std::string>();
  std::optional<std::string> audit_error;
  auto awaited1 = checked(e, tool, std::move(args), tab_id, audit_error);
  CallReply reply = co_await std::move(awaited1);
  // Refused calls are recorded too; audit_error stays empty only when the tool succeeded.
  co_await e->handler->record_via(std::string(tool), tab_id, audit_error, caller.via());
  co_return reply;
}

asio::awaitable<CallReply> InProcess::checked(std::shared_ptr<ChatEntry> e, const std::string& tool, SortedJson args,
                                              const std::optional<std::string>& tab_id,
                                              std::optional<std::string>& audit_error) {
  // The checks below use this copy, so one call is judged by one state of the grant even if
  // another call changes it during a suspension.
  Grant g;
  {
    auto lock = e->lock();
    g = e->grant;
  }
  auto refuse = [&](CallReply r) {
    audit_error = r.text;
    return r;
  };
  // The end time is exclusive: a grant expiring at 1000 is already refused at 1000.
  if (g.expires_at && server::now_ms() >= *g.expires_at) co_return refuse(refused("expired", std::string(kExpired)));
  if (!in_chat_list(tool))
    co_return refuse(
        refused("denied", fmt::format("{} is not available in Orvane's chat", capture::clean_text(tool, 64, false))));
  auto tabs = chat_tabs(co_await shared_->host().list_tabs(), g);
  const server::TabInfo* tab = tab_id ? server::find_tab(tabs, *tab_id) : nullptr;
  auto settings = chat_settings(g);
  auto admitted = policy::authorize(settings, tool, tab_id, tab ? std::optional(tab->facts()) : std::nullopt);
  if (auto* denied = std::get_if<policy::Denied>(&admitted)) co_return refuse(refused("denied", denied->display()));
  const policy::ToolSpec* spec = std::get<const policy::ToolSpec*>(admitted);

  // Placeholder only; both branches below assign ran before it is read.
  base::Result<Out> ran = base::fail("");
  if (tool == "open_tab") {
    auto awaited2 = open_tab(e, args);
    auto opened = co_await std::move(awaited2);
    if (!opened) co_return refuse(refused(std::move(opened.error())));
    ran = std::move(*opened);
  } else {
    if (tool == "navigate") {
      if (auto r = checked_url(g, args, nullptr)) co_return refuse(refused(std::move(*r)));
    }
    // A batch on an unbound chat is checked as if its first navigate's site
    // were allowed, so one batch cannot visit several sites.
    std::optional<std::string> batch_site;
    if (tool == "batch") {
      // Binding happens on a copy, so a refused batch leaves the real grant unbound. With steps
      // that navigate to site A and then site B, A is added to the copy and B is refused before
      // any step runs.
      Grant bound = g;
      if (auto steps = args.find("steps"); steps != args.end() && steps->is_array()) {
        for (const auto& step : *steps) {
          if (!step.is_object() || step.value("tool", "") != "navigate" || !step.contains("args")) continue;
          auto url = server::arg_str(base::json::Json(step["args"]), "url");
          if (!url) continue;
          auto parsed = urls::agent_url(*url);
          if (!parsed) continue;
          if (auto r = check_target(bound, parsed->href())) co_return refuse(refused(std::move(*r)));
          if (bound.allowed.empty())
            if (auto origin = origin_of(parsed->href())) {
              batch_site = *origin;
              bound.allowed.insert(*origin);
            }
        }
      }
    }
    // back and navigate are exempt so that the chat has a way off a page outside its sites.
    if (spec->tab_bound && tool != "back" && tool != "navigate" && tab && !g.page_allowed(tab->url))
      co_return refuse(refused("origin_not_allowed", page_refusal(tab->id, tab->url, g)));
    if (tool == "snapshot") args = compact_snapshot_args(std::move(args));

    server::ToolCall call{spec,   tab_id.value_or(""), tab ? std::optional(*tab) : std::nullopt, tabs, settings, args,
                          nullptr};
    if (tool == "batch") call.before_step = step_guard(e, tab_id.value_or(""));
    auto awaited3 = e->handler->run(std::move(call));
    ran = co_await std::move(awaited3);
    if (batch_site) {
      auto lock = e->lock();
      // Tested again under the lock because another call may have bound the chat while the batch
      // ran; its choice then stands.
      if (e->grant.allowed.empty()) e->grant.allowed.insert(*batch_site);
    }
    // The first navigate on an unbound chat binds it to the origin of the URL it asked for.
    if (ran && tool == "navigate" && g.allowed.empty()) {
      if (auto url = server::arg_str(base::json::Json(args), "url")) {
        auto parsed = urls::agent_url(*url);
        auto origin = parsed ? origin_of(parsed->href()) : std::nullopt;
        if (origin) {
          auto lock = e->lock();
          e->grant.allowed.insert(*origin);
        }
      }
    }
  }
  if (!ran) co_return refuse(refused("tool_error", ran.error()));
  if (const std::string* err = ran->error()) {
    // Copied before the move below, because err points into ran.
    audit_error = *err;
    co_return CallReply{out_text(std::move(*ran)), "tool_error", false};
  }
  co_return CallReply{out_text(std::move(*ran)), std::nullopt, true};
}

namespace {

// One batch step against the grant as it is now. A free coroutine with its
// state in parameters: the guard's lambda only forwards to it.
asio::awaitable<std::optional<std::string>> check_step(std::weak_ptr<ChatEntry> weak,
                                                       std::shared_ptr<server::Host> host, std::string default_tab,
                                                       std::string tool, SortedJson args) {
  // The weak pointer means a stored guard does not by itself keep the chat's entry alive.
  auto entry = weak.lock();
  if (!entry) co_return std::string("this chat has ended");
  Grant g;
  {
    auto lock = entry->lock();
    g = entry->grant;
  }
  if (tool == "navigate") {
    if (auto r = checked_url(g, args, nullptr)) co_return r->text;
    co_return std::nullopt;
  }
  const auto* row = policy::spec(tool);
  if (!row || !row->tab_bound || tool == "back") co_return std::nullopt;
  std::string tab = server::arg_str(base::json::Json(args), "tabId").value_or(default_tab);
  // Asked afresh for each step, since an earlier step may have taken the tab to another page.
  auto awaited4 = host->page_state(tab);
  auto state = co_await std::move(awaited4);
  if (!state) co_return state.error();
  if (!g.page_allowed(state->url)) co_return page_refusal(tab, state->url, g);
  co_return std::nullopt;
}

}  // namespace

server::StepGuard InProcess::step_guard(std::shared_ptr<ChatEntry> e, std::string default_tab) {
  std::weak_ptr<ChatEntry> weak = e;
  auto host = shared_->host_ptr();
  // Captures are copied into check_step's parameters, so the coroutine does not depend on this
  // closure after it returns.
  return [weak, host, default_tab](std::string tool, SortedJson args) {
    return check_step(weak, host, default_tab, std::move(tool), std::move(args));
  };
}

asio::awaitable<tl::expected<Out, Refusal>> InProcess::open_tab(std::shared_ptr<ChatEntry> e, const SortedJson& args) {
  std::string first;
  Grant g;
  {
    // The slot is taken under the lock, so two calls at once cannot both pass.
    auto lock = e->lock();
    // Counts tabs in hand plus those on their way. With max_tabs 1 and no tabs, the first call
    // raises opening to 1 and a second finds 0 + 1 >= 1. A non-empty first is what marks the
    // refusal below.
    if (e->grant.tabs.size() + e->opening >= e->grant.max_tabs) {
      first = e->grant.tabs.empty() ? std::string("(being opened)") : *e->grant.tabs.begin();
    } else {
      ++e->opening;
    }
    g = e->grant;
  }
  if (!first.empty())
    co_return tl::unexpected(Refusal{
        "denied",
        fmt::format("this chat already controls tab {}: use navigate on it instead of opening another tab", first)});
  // Every failure exit between taking the slot and recording the tab must call this, or the chat
  // would lose that slot for good.
  auto release = [&] {
    auto lock = e->lock();
    --e->opening;
  };
  std::string url;
  if (auto r = checked_url(g, args, &url)) {
    release();
    co_return tl::unexpected(std::move(*r));
  }
  auto awaited5 = opener_->open_tab_for(url, e->chat_id);
  auto opened = co_await std::move(awaited5);
  if (!opened) {
    release();
    co_return tl::unexpected(Refusal{"tool_error", opened.error()});
  }
  {
    auto lock = e->lock();
    // The slot is swapped for the tab under one lock, so the sum tested above never dips and lets
    // another call in.
    --e->opening;
    e->grant.tabs.insert(*opened);
    if (auto o = origin_of(url)) e->grant.allowed.insert(*o);
  }
  auto awaited6 = e->handler->wait_loaded(*opened);
  auto loaded = co_await std::move(awaited6);
  auto awaited7 = shared_->host().page_state(*opened);
  auto state = co_await std::move(awaited7);
  if (state && base::url::Url::parse(state->url) && same_site_host(url, state->url)) {
    if (auto o = origin_of(state->url)) {
      auto lock = e->lock();
      e->grant.allowed.insert(*o);
    }
  }
  // A failed wait is reported as null and not as an error, because the tab exists and already
  // belongs to the chat.
  SortedJson loaded_json = loaded ? SortedJson(*loaded) : SortedJson(nullptr);
  co_return Out::json({{"loaded", loaded_json}, {"note", kTabNote}, {"tabId", *opened}});
}

}  // namespace devtools::inprocess
