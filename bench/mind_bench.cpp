// The mind's own time around its model calls, on a loopback gateway that
// answers at once: routing at 14 and 500 services (the route minus a bare
// exchange of the same request), and how soon a stop ends a call on a
// stalled provider. A plain timing program; build it in a Release build.
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "agent_runtime/commands.h"
#include "agent_runtime/manifest.h"
#include "agent_runtime/mind.h"
#include "base/async_http.h"
#include "base/log.h"
#include "base/runtime.h"
#include "chat_server.h"
#include "identity_broker/memory_backend.h"

using namespace agent_runtime;
using llm_client::testing_support::ChatServer;
using Ms = std::chrono::duration<double, std::milli>;
// Measures delays against ChatServer instances in this process and prints a median and p95 for
// each part. The two gateway parts time a whole operation, then plain POSTs to the same path, and
// report the difference. The last part instead cancels a call that is already waiting on its
// provider. Coroutines go onto the shared runtime executor while the main thread blocks until they
// finish. A failed check aborts the program before its part prints a figure.
constexpr const char* kLlmPath = "/v1/llm";

namespace {

// Blocks the calling thread until the task ends and rethrows what it threw. Call it from outside
// the executor's threads, since a blocked worker cannot help to finish the task.
template <class T>
T run(asio::awaitable<T> task) {
  return asio::co_spawn(base::Runtime::instance().executor(), std::move(task), asio::use_future).get();
}

struct Figures {
  double median, p95;
};
// Sorts its own copy, so the caller's order stays. Needs at least one sample. With 200 samples the
// median is v[100], the upper of the two middle values, and the p95 is v[190].
Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)]};
}

// The secret store stays empty, and OpenRouter's base URL points at the gateway. Discovery is
// marked as done by hand because the services are put straight into the registry.
std::shared_ptr<OrvaneMind> mind_with(size_t services, const ChatServer& gateway) {
  auto store = std::make_shared<identity_broker::keystore::SecretStore>(
      std::make_shared<identity_broker::keystore::MemoryBackend>());
  llm_client::ClientOptions client;
  client.base_urls[llm_client::Provider::OpenRouter] = gateway.base_url();
  MindOptions options;
  options.secrets = store;
  options.llm = std::make_shared<const llm_client::LlmClient>(store, client);
  options.device_id = [] { return std::string("bench"); };
  auto mind = std::make_shared<OrvaneMind>(std::move(options));
  mind->discovery->value.discovered = true;
  for (size_t i = 0; i < services; ++i) {
    auto id = fmt::format("svc{}", i);
    // The doubled braces come out of the formatting as single ones and {0} becomes the number, so
    // service 3 gets the keyword kw3 and the tags a3, b3 and t3. The result is used unchecked, so
    // the text must stay valid JSON.
    auto manifest = *base::json::parse(fmt::format(
        R"({{"name": "Service {0}", "category": "news", "keywords": ["kw{0}"], "quality": {{"data_fidelity": "live"}},
            "search": {{"endpoint": "/v1/search", "param": "q", "domain_tags": ["a{0}", "b{0}"]}},
            "content_taxonomy": ["t{0}"], "ai_hints": {{"description": "Service number {0}. More."}},
            "endpoints": [{{"path": "/v1/search"}}, {{"path": "/v1/latest"}}]}})",
        i));
    mind->registry->value.insert(id, parse_manifest(id, "https://" + id + ".test", manifest, ServiceSource::External));
  }
  return mind;
}

void routing(size_t services, int rounds) {
  ChatServer gateway;
  // Every answer names svc1, so services must be at least 2 for that id to be in the registry.
  gateway.respond(200,
                  R"({"content": "{\"services\": [\"svc1\"], \"query\": \"rain\"}", "usage": {"prompt_tokens": 1}})");
  // The last argument overwrites the value an earlier part left, as each part makes its own
  // gateway.
  setenv("ORVANE_GATEWAY_URL", gateway.origin().c_str(), 1);
  auto mind = mind_with(services, gateway);
  std::vector<double> route, bare;
  for (int i = 0; i < rounds + 20; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto outcome = run(mind->route_turn("rain in lisbon tomorrow", true));
    auto t1 = std::chrono::steady_clock::now();
    if (outcome.kind != RouteOutcome::Kind::Services) std::abort();
    // The same exchange alone: the routing request as the last call sent it.
    auto sent = gateway.seen(kLlmPath).back().body;
    base::http::Request request;
    request.method = "POST";
    request.url = gateway.origin() + kLlmPath;
    request.body = sent;
    request.headers.emplace_back("Content-Type", "application/json");
    // Uses the mind's own pool, so the bare exchange does not have to pay for a separate set of
    // connections.
    request.pool = mind->http;
    auto t2 = std::chrono::steady_clock::now();
    auto answer = run(base::http::fetch_async(std::move(request)));
    auto t3 = std::chrono::steady_clock::now();
    if (!answer) std::abort();
    if (i < 20) continue;  // warm-up
    route.push_back(Ms(t1 - t0).count());
    bare.push_back(Ms(t3 - t2).count());
  }
  // The first routing call also tries the own key (none stored): part of the overhead.
  auto r = figures(route), b = figures(bare);
  // The overhead is the difference of the two medians, and of the two p95s, not the median of the
  // differences in each round. A route of 1.5 ms against a bare 0.4 ms prints 1.1.
  fmt::print(
      "routing at {} services: route {:.3f} ms median / {:.3f} p95; bare exchange {:.3f} / {:.3f}; "
      "overhead {:.3f} ms median / {:.3f} p95\n",
      services, r.median, r.p95, b.median, b.p95, r.median - b.median, r.p95 - b.p95);
}

// agent_send_text through the command table to "agent:response" at the sink,
// on a conversation turn (routing and reply: two exchanges), minus two bare
// exchanges.
void command_to_response(int rounds) {
  ChatServer gateway;
  setenv("ORVANE_GATEWAY_URL", gateway.origin().c_str(), 1);
  auto store = std::make_shared<identity_broker::keystore::SecretStore>(
      std::make_shared<identity_broker::keystore::MemoryBackend>());
  // The event sink below writes responded under mu and the loop reads it under the same lock. All
  // three are captured by reference, so they are declared before the mind and outlive this
  // function's hold on it.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::chrono::steady_clock::time_point> responded;
  MindOptions options;
  options.secrets = store;
  options.llm = std::make_shared<const llm_client::LlmClient>(store);
  options.device_id = [] { return std::string("bench"); };
  options.emit_main = [&](std::string_view event, const base::json::Json&) {
    if (event == "agent:response") {
      std::lock_guard lock(mu);
      responded = std::chrono::steady_clock::now();
      cv.notify_all();
    }
    return true;
  };
  auto mind = std::make_shared<OrvaneMind>(std::move(options));
  mind->discovery->value.discovered = true;
  mind->registry->value.insert("svc", VexaServiceEntry{.id = "svc", .name = "Svc", .category = "news"});
  auto state = std::make_shared<AgentState>(AgentState{mind});
  ipc::CommandTable table;
  register_commands(table, state);
  std::vector<double> beyond;
  for (int i = 0; i < rounds + 10; ++i) {
    // The order matters: the first reply answers the routing request and sends the turn to
    // conversation, the second is the text of the answer itself.
    gateway.script(kLlmPath, ChatServer::Reply{.body = R"({"content": "{\"conversation\": true}"})"});
    gateway.script(kLlmPath, ChatServer::Reply{.body = R"({"content": "Hello!"})"});
    {
      // Clears the last round's time before the dispatch; otherwise the wait below would pass at
      // once with an old value.
      std::lock_guard lock(mu);
      responded.reset();
    }
    ipc::Call call;
    call.name = "agent_send_text";
    call.args = base::json::Json{{"content", "hello there"}, {"mode", "vexa"}, {"agentId", "a"}};
    call.caller = {"main", "main", "orvane://localhost/"};
    std::promise<void> answered;
    auto t0 = std::chrono::steady_clock::now();
    table.dispatch(std::move(call), [&](ipc::Reply) { answered.set_value(); });
    answered.get_future().get();
    std::chrono::steady_clock::time_point t1;
    {
      std::unique_lock lock(mu);
      // The event may come before this wait starts, so the predicate looks at the value and not
      // just at the signal. The time was taken in the sink, which keeps this thread's wake-up out
      // of the figure.
      cv.wait(lock, [&] { return responded.has_value(); });
      t1 = *responded;
    }
    double bare = 0;
    for (int k = 0; k < 2; ++k) {
      base::http::Request request;
      request.method = "POST";
      request.url = gateway.origin() + kLlmPath;
      request.body = R"({"system":"s","user":"u"})";
      request.headers.emplace_back("Content-Type", "application/json");
      request.pool = mind->http;
      auto b0 = std::chrono::steady_clock::now();
      auto answer = run(base::http::fetch_async(std::move(request)));
      if (!answer) std::abort();
      bare += Ms(std::chrono::steady_clock::now() - b0).count();
    }
    if (i < 10) continue;
    // Here the subtraction is made in each round, unlike in routing: 3.0 ms to the event with bare
    // exchanges of 0.4 and 0.5 ms gives 2.1.
    beyond.push_back(Ms(t1 - t0).count() - bare);
  }
  auto f = figures(beyond);
  fmt::print("command to agent:response beyond the two answers: {:.3f} ms median / {:.3f} p95\n", f.median, f.p95);
}

void stop_on_stall(int rounds) {
  ChatServer provider;
  auto backend = std::make_shared<identity_broker::keystore::MemoryBackend>();
  // This part calls the client directly with a stored OpenRouter key, where mind_with leaves its
  // store empty.
  backend->put("dev.orvane.desktop.byok", "openrouter", "sk-bench");
  llm_client::ClientOptions options;
  options.base_urls[llm_client::Provider::OpenRouter] = provider.base_url();
  llm_client::LlmClient client(std::make_shared<identity_broker::keystore::SecretStore>(backend), options);
  std::vector<double> after_stop;
  for (int i = 0; i < rounds; ++i) {
    provider.script("/v1/chat/completions", ChatServer::Reply{.stall = true});
    auto stop = std::make_shared<llm_client::StopToken>();
    // The call uses the local client, so done.get() must finish in each round before the client
    // goes away.
    auto done = asio::co_spawn(base::Runtime::instance().executor(),
                               client.complete(llm_client::Provider::OpenRouter, base::json::Json::object(), stop),
                               asio::use_future);
    // The count runs over all rounds, so round i waits for request i + 1. Without the wait, the
    // stop could come before the call had reached the provider.
    provider.wait_requests(static_cast<size_t>(i + 1));
    auto t0 = std::chrono::steady_clock::now();
    stop->stop();
    auto r = done.get();
    auto t1 = std::chrono::steady_clock::now();
    // A success or another kind of error would mean that something other than the stop ended the
    // call.
    if (r || r.error().kind != llm_client::LlmError::Kind::Stopped) std::abort();
    after_stop.push_back(Ms(t1 - t0).count());
  }
  auto f = figures(after_stop);
  fmt::print("stop on a stalled provider: {:.3f} ms median / {:.3f} p95 ({} rounds, hang-ups seen {})\n", f.median,
             f.p95, rounds, provider.hang_ups());
}

}  // namespace

int main() {
  base::log::set_observer([](const base::log::Record&) {});
  // The parts run one after another because two of them set the same environment variable for the
  // whole process.
  routing(14, 200);
  routing(500, 100);
  command_to_response(100);
  stop_on_stall(100);
  base::log::set_observer(nullptr);
  return 0;
}
