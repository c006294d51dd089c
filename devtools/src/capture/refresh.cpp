#include "devtools/capture/refresh.h"

#include <chrono>
#include <variant>

#include "base/log.h"
#include "devtools/capture/drain.h"
#include "devtools/capture/text.h"
#include "devtools/hub/hub.h"
#include "devtools/server/server.h"

namespace devtools::server {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTarget = "orvane_mcp::server";

// The agent library's answer {"ok": …, "value": …}; nothing for anything else.
std::optional<base::json::Json> op_value(const std::string& answer) {
  auto parsed = base::json::parse(answer);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto ok = parsed->find("ok");
  if (ok == parsed->end() || !ok->is_boolean() || !ok->get<bool>()) return std::nullopt;
  auto value = parsed->find("value");
  return value == parsed->end() ? base::json::Json(nullptr) : *value;
}

// Log records carry page text as one short line.
std::string log_text(std::string_view text) {
  return capture::clean_text(text, 300, false);
}

capture::ErrorGroup summary_of(const errors::ErrorGroup& g) {
  return {g.id, static_cast<capture::ErrorKind>(g.kind), g.count, g.message};
}

}  // namespace

asio::awaitable<void> refresh_capture(Host& host, std::string tab, SourceResolver resolve) {
  std::shared_ptr<capture::DevHub> hub = host.hub();
  if (!hub) co_return;
  std::vector<errors::ErrorGroup> changed;
  {
    auto lock = hub->cycle_lock(tab);
    auto locking = lock->lock();
    base::AsyncMutex::Guard guard = co_await std::move(locking);

    const int64_t now = now_ms();
    const bool capture_full = host.capture_full(tab);
    const bool feed_full = host.feed_full(tab);

    auto draining = host.drain_page(tab);
    auto drained = co_await std::move(draining);
    if (!drained) {
      base::log::debug(kTarget, "devmcp: page drain failed", {{"tab_id", tab}, {"error", log_text(drained.error())}});
    } else if (*drained) {
      auto parsed = capture::parse_page_drain(**drained, now);
      if (auto* refused = std::get_if<capture::CaptureError>(&parsed)) {
        base::log::warn(kTarget, "devmcp: discarded a page capture drain",
                        {{"tab_id", tab}, {"error", log_text(refused->text())}});
      } else {
        auto& drain = std::get<capture::PageDrain>(parsed);
        if (capture_full || feed_full) hub->stamp_page(drain);
        if (!capture_full) {
          drain.net.clear();
          drain.con.clear();
        }
        changed = hub->ingest_page(tab, std::move(drain), now);
      }
    }

    if (capture_full || feed_full) {
      auto calling = host.call_isolated(tab, "drainResources", "{}", 3000ms);
      auto answer = co_await std::move(calling);
      if (answer)
        if (auto value = op_value(*answer)) {
          capture::ResourceDrain res = capture::parse_resource_drain(*value, now);
          for (auto& r : res.resources) r.seq = hub->counter()->next();
          if (capture_full) hub->ingest_resources(tab, std::move(res), now);
        }
    }
  }
  if (changed.empty()) co_return;
  if (resolve) {
    auto resolving = resolve(host, tab, changed);
    co_await std::move(resolving);
  }
  std::vector<capture::ErrorGroup> groups;
  for (const auto& g : changed) groups.push_back(summary_of(g));
  host.on_errors(tab, groups);
}

}  // namespace devtools::server
