#include "plugins/state.h"

#include <algorithm>
#include <asio.hpp>

#include "base/log.h"
#include "base/runtime.h"
#include "plugins/contracts.h"
#include "plugins/sse.h"

namespace plugins::state {
namespace {

using base::json::Json;

enum class Outcome { failed, unauthorized, bye };

// What one task remembers between attempts.
struct Run {
  std::optional<milliseconds> backoff;
  std::optional<std::chrono::steady_clock::time_point> failing_since;
  void succeeded() {
    backoff.reset();
    failing_since.reset();
  }
};

covers::Permit permit_for(std::weak_ptr<Host> host, std::string id) {
  return [host = std::move(host), id = std::move(id)] {
    auto h = host.lock();
    return h && h->take_rate_below(id, kBackgroundRate);
  };
}

asio::awaitable<Json> with_covers(Json value, std::shared_ptr<Host> h, const client::PluginClient& client,
                                  const client::Token& token, const std::string& id) {
  co_return co_await covers::inline_covers(std::move(value), client, token, h->cover_cache(), permit_for(h, id));
}

// One opening of the stream, followed until it ends.
asio::awaitable<Outcome> stream(std::shared_ptr<Host> h, std::string id, client::PluginClient client,
                                client::Token token, std::string path, Settings settings, Run& run,
                                std::string state_event, uint64_t conn) {
  h->record_request(id);
  auto opened = co_await client.events(path, token);
  if (!opened) {
    if (opened.error().kind() == PluginError::Kind::token_invalid) co_return Outcome::unauthorized;
    base::log::debug("plugins", "plugins: stream did not open", {{"id", id}, {"error", opened.error().message()}});
    co_return Outcome::failed;
  }
  auto events = std::move(*opened);
  sse::SseParser parser(sse::kStreamLimit);
  for (;;) {
    auto piece = co_await events->next(settings.stream_read_timeout);
    if (!piece || !*piece) co_return Outcome::failed;
    auto parsed = parser.push(**piece);
    if (!parsed) co_return Outcome::failed;
    for (auto& e : *parsed) {
      if (e.event == "ready") {
        run.succeeded();
        if (!h->set_status(id, PluginStatus::connected, conn, std::nullopt)) co_return Outcome::failed;
      } else if (e.event == "bye") {
        co_return Outcome::bye;
      } else if (e.event == state_event || e.event == "queue") {
        auto value = base::json::parse(e.data);  // base/json's depth cap: deeper is ignored
        if (!value || !value->is_object()) continue;
        auto inlined = co_await with_covers(std::move(*value), h, client, token, id);
        if (e.event == "queue")
          h->emit_queue(id, std::move(inlined), conn);
        else
          h->set_state(id, std::move(inlined), conn);
      }
    }
  }
}

}  // namespace

Clock Clock::real() {
  return Clock{[] { return std::chrono::steady_clock::now(); },
               [](milliseconds d) -> asio::awaitable<void> {
                 asio::steady_timer t(co_await asio::this_coro::executor, d);
                 co_await t.async_wait(asio::use_awaitable);
               }};
}

milliseconds next_backoff(std::optional<milliseconds> backoff, const Settings& settings) {
  if (!backoff) return settings.retry_initial;
  return std::min(*backoff * 2, settings.retry_max);
}

asio::awaitable<PResult<std::optional<Json>>> fetch_state(client::PluginClient client, client::Token token,
                                                          std::shared_ptr<const manifest::PluginManifest> manifest) {
  auto read = co_await client.request("GET", std::string(kStatePath), {}, std::nullopt, token);
  if (!read && read.error().kind() == PluginError::Kind::plugin && read.error().http_status() == 404) {
    auto action = manifest->resolve("playback.state");
    if (!action || action->method != contracts::Method::GET) co_return std::optional<Json>();
    read = co_await client.request("GET", action->path, {}, std::nullopt, token);
  }
  auto value = CO_TRY(std::move(read));
  if (!value.is_object()) co_return std::optional<Json>();
  co_return std::optional<Json>(std::move(value));
}

asio::awaitable<void> connection(std::weak_ptr<Host> host, std::string id, std::vector<std::string> scopes,
                                 std::shared_ptr<const manifest::PluginManifest> manifest, uint64_t conn, uint16_t port,
                                 Clock clock) {
  auto h = host.lock();
  if (!h) co_return;
  const auto& contract = contracts::contract_for(manifest->declared_type());
  bool granted =
      contract.state_scope.empty() || std::find(scopes.begin(), scopes.end(), contract.state_scope) != scopes.end();
  if (contract.state_event.empty() || !granted) {
    h->set_status(id, PluginStatus::connected, conn, std::nullopt);
    co_return;
  }
  Run run;
  std::optional<client::Token> token;
  // A locked or failing keychain is asked again after the backoff.
  for (;;) {
    auto read = [vault = h->vault(), id]() -> PResult<std::optional<client::Token>> {
      try {
        return vault->get(id);
      } catch (const std::exception& e) {
        return tl::unexpected(PluginError::storage(e.what()));
      }
    };
    h.reset();
    auto got = co_await base::blocking(std::move(read));
    h = host.lock();
    if (!h) co_return;
    if (got && *got) {
      token = std::move(**got);
      break;
    }
    if (got) {
      h->set_status(id, PluginStatus::unauthorized, conn, "no token in the keychain; reconnect it");
      co_return;
    }
    if (!h->set_status(id, PluginStatus::unreachable, conn, "the keychain is unavailable")) co_return;
    run.backoff = next_backoff(run.backoff, h->settings());
    h.reset();
    co_await clock.sleep(*run.backoff);
    h = host.lock();
    if (!h) co_return;
  }
  run.succeeded();
  h.reset();
  for (;;) {
    h = host.lock();
    if (!h) co_return;
    Settings settings = h->settings();
    auto client = h->client(id, port);
    h->record_request(id);
    auto state = co_await fetch_state(client, *token, manifest);
    if (state && *state) *state = co_await with_covers(std::move(**state), h, client, *token, id);
    const auto* sse = manifest->sse_stream();
    if (!state && state.error().kind() == PluginError::Kind::token_invalid) {
      h->unauthorized(id);
      co_return;
    }
    bool failed = false;
    if (!sse) {
      if (!state) {
        failed = true;
      } else {
        if (*state) h->set_state(id, std::move(**state), conn);
        h->set_status(id, PluginStatus::connected, conn, std::nullopt);
        run.succeeded();
        h.reset();
        co_await clock.sleep(settings.poll_interval);
        continue;
      }
    } else {
      if (state && *state) h->set_state(id, std::move(**state), conn);
      auto outcome = co_await stream(h, id, client, *token, sse->endpoint.text(), settings, run,
                                     std::string(contract.state_event), conn);
      if (outcome == Outcome::unauthorized) {
        h->unauthorized(id);
        co_return;
      }
      if (outcome == Outcome::bye) {
        h->set_state(id, std::nullopt, conn);
        h->set_status(id, PluginStatus::absent, conn, std::nullopt);
        h->left(id, conn);
        co_return;
      }
      failed = true;
    }
    if (failed) {
      auto now = clock.now();
      if (!run.failing_since) run.failing_since = now;
      if (now - *run.failing_since >= settings.unreachable_after)
        h->set_status(id, PluginStatus::unreachable, conn, std::nullopt);
      run.backoff = next_backoff(run.backoff, settings);
      h.reset();
      co_await clock.sleep(*run.backoff);
    }
  }
}

}  // namespace plugins::state
