#include "plugins/startup.h"

#include <memory>
#include <mutex>

#include "base/log.h"
#include "base/runtime.h"
#include "identity_broker/keystore.h"
#include "plugins/vault.h"

namespace plugins {

namespace {

constexpr const char* kTarget = "orvane_plugins";
constexpr const char* kVersion = "0.2.1";

std::mutex g_slot_mu;
std::shared_ptr<const broker::PluginBroker> g_broker;

}  // namespace

std::optional<broker::PluginBroker> published_broker() {
  std::lock_guard lock(g_slot_mu);
  if (!g_broker) return std::nullopt;
  return *g_broker;
}

bool publish(broker::PluginBroker b) {
  std::lock_guard lock(g_slot_mu);
  if (g_broker) return false;
  g_broker = std::make_shared<const broker::PluginBroker>(std::move(b));
  return true;
}

void init(EventSink emit) {
  auto config = broker::BrokerConfig::default_paths(kVersion);
  if (!config) {
    base::log::warn(kTarget, "plugins: no data directory; local plugins are disabled");
    return;
  }
  auto vault = std::make_shared<vault::KeychainVault>(identity_broker::keystore::SecretStore::system());
  auto made = broker::PluginBroker::create(std::move(*config), vault);
  if (!made) {
    base::log::warn(kTarget, "plugins: broker could not start", {{"error", made.error().message()}});
    return;
  }
  if (!publish(*made)) return;
  // Subscribed before the loop starts, so the first round's events reach the window.
  made->subscribe([emit = std::move(emit)](const broker::BrokerEvent& e) {
    if (emit) emit(broker::event_name(e), broker::event_payload(e));
  });
  base::spawn(made->run());
}

void shutdown() {
  if (auto b = published_broker()) b->shutdown();
}

}  // namespace plugins
