// From the last byte of the model's reply to the interface's listener: a
// conversation turn (routing, then the reply) through `agent_send_text`, the
// reply's last byte written by a loopback gateway, "agent:response" taken by a
// listener in a real WebKit view, which the desktop's event sink serves. The
// clocks are the wall clock here and the page's high-resolution time there,
// set against each other by the quickest of many round trips.
// A plain timing program; run it under Xvfb.
#include <fmt/format.h>
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "agent_events.h"
#include "agent_runtime/commands.h"
#include "agent_runtime/mind.h"
#include "base/log.h"
#include "framework/app.h"
#include "gui_testing/gui_testing.h"
#include "identity_broker/memory_backend.h"
#include "listening_app.h"

using namespace agent_runtime;
using gui_testing::page_eval;
using gui_testing::spin_until;

namespace {

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The gateway: routing says "conversation", the reply is `reply_bytes` long;
// the time after its last byte went to the socket is kept per round.
class Gateway {
 public:
  explicit Gateway(size_t reply_bytes) {
    auto reply = base::json::dump(base::json::Json{{"content", std::string(reply_bytes, 'a')}});
    server_.Post("/v1/llm", [this, reply](const httplib::Request& req, httplib::Response& res) {
      if (req.body.find("Available VEXA services") != std::string::npos) {
        res.set_content(R"({"content": "{\"conversation\": true}"})", "application/json");
        return;
      }
      res.set_content_provider(reply.size(), "application/json",
                               [this, reply](size_t offset, size_t, httplib::DataSink& sink) {
                                 sink.write(reply.data() + offset, reply.size() - offset);
                                 std::lock_guard lock(mutex_);
                                 last_byte_.push_back(wall_ms());
                                 return true;
                               });
    });
    // Each write leaves at once: no small-packet delay in the measured time.
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Gateway() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port_); }
  std::vector<double> last_bytes() {
    std::lock_guard lock(mutex_);
    return last_byte_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<double> last_byte_;
};

constexpr const char* kListener =
    "window.took = [];\n"
    "window.__orvaneDispatch = (e, p) => { if (e === 'agent:response') "
    "window.took.push(performance.timeOrigin + performance.now()); JSON.parse(p); };\n";

// How far the page's clock runs ahead of ours: from the quickest of many
// round trips, its reading against the middle of the trip.
double page_clock_offset(WebKitWebView* view) {
  double best_trip = 1e9, offset = 0;
  for (int i = 0; i < 100; ++i) {
    double t0 = wall_ms();
    double page = std::stod(page_eval(view, "return (performance.timeOrigin + performance.now()).toFixed(3)"));
    double t1 = wall_ms();
    if (t1 - t0 < best_trip) {
      best_trip = t1 - t0;
      offset = page - (t0 + t1) / 2;
    }
  }
  return offset;
}

struct Figures {
  double median, p95;
};
Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)]};
}

}  // namespace

int main() {
  base::log::set_observer([](const base::log::Record&) {});
  framework::AccessTable access;
  access.add("plugin:event|listen", framework::Grant{std::nullopt, {"main"}, {"main"}, std::nullopt});
  framework::App* app = listening_app::launch({{"main", "index.html", "Main", 700, 500}}, kListener, std::move(access));
  if (!app) return 1;
  WebKitWebView* view = app->webview("main");
  if (!spin_until([view] { return page_eval(view, "return typeof window.calls") == "function"; })) return 1;
  if (page_eval(view, "return await window.calls('plugin:event|listen', JSON.stringify({event: 'agent:response'}))")
          .find("\"ok\":true") == std::string::npos)
    return 1;

  for (size_t bytes : {200u, 16000u}) {
    Gateway gateway(bytes);
    setenv("ORVANE_GATEWAY_URL", gateway.origin().c_str(), 1);
    auto store = std::make_shared<identity_broker::keystore::SecretStore>(
        std::make_shared<identity_broker::keystore::MemoryBackend>());
    MindOptions options;
    options.secrets = store;
    options.llm = std::make_shared<const llm_client::LlmClient>(store);
    options.device_id = [] { return std::string("bench"); };
    options.emit_main = orvane_desktop::agent_events(std::make_shared<std::atomic<framework::App*>>(app));
    auto mind = std::make_shared<OrvaneMind>(std::move(options));
    mind->discovery->value.discovered = true;
    mind->registry->value.insert("svc", VexaServiceEntry{.id = "svc", .name = "Svc", .category = "news"});
    auto state = std::make_shared<AgentState>(AgentState{mind});
    ipc::CommandTable table;
    register_commands(table, state);
    page_eval(view, "window.took = []; return ''");

    constexpr int kWarm = 10, kRounds = 200;
    for (int i = 0; i < kWarm + kRounds; ++i) {
      ipc::Call call;
      call.name = "agent_send_text";
      call.args = base::json::Json{{"content", "hello there"}, {"mode", "vexa"}, {"agentId", "a"}};
      call.caller = {"main", "main", "orvane://localhost/"};
      auto answered = std::make_shared<std::atomic<bool>>(false);
      table.dispatch(std::move(call), [answered](ipc::Reply) { answered->store(true); });
      const std::string want = std::to_string(i + 1);
      // The page is asked only after the turn has answered: no script runs of ours during the turn.
      if (!spin_until([&] { return answered->load(); }) ||
          !spin_until([&] { return page_eval(view, "return String(window.took.length)") == want; }))
        return 2;
    }
    auto took = page_eval(view, "return window.took.map((t) => t.toFixed(3)).join(' ')");
    std::vector<double> seen;
    for (size_t at = 0; at < took.size();) {
      size_t end = took.find(' ', at);
      seen.push_back(std::stod(took.substr(at, end - at)));
      at = end == std::string::npos ? took.size() : end + 1;
    }
    auto sent = gateway.last_bytes();
    if (sent.size() != seen.size()) return 3;
    const double offset = page_clock_offset(view);
    std::vector<double> delays;
    for (size_t i = kWarm; i < seen.size(); ++i) delays.push_back(seen[i] - offset - sent[i]);
    auto f = figures(delays);
    fmt::print(
        "last reply byte ({} bytes) to the listener: {:.3f} ms median / {:.3f} p95 ({} rounds, clocks {:+.3f} ms "
        "apart)\n",
        bytes, f.median, f.p95, delays.size(), offset);
  }
  base::log::set_observer(nullptr);
  std::fflush(stdout);
  std::_Exit(0);
}
