#include "plugins/startup.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

PResult<void> prepare_folder(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  auto fail = [&](std::string_view why) {
    return base::unexpected(PluginError::storage(fmt::format("{}: {}", dir.string(), why)));
  };
  std::error_code ec;
  const bool missing = !fs::exists(fs::symlink_status(dir, ec));
  if (missing) {
    fs::create_directories(dir, ec);
    if (ec) return fail(fmt::format("cannot be created: {}", ec.message()));
    fs::permissions(dir, fs::perms::owner_all, ec);
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail("not a folder");
  // Writing is what the folder is for: try it, as permissions alone miss
  // read-only mounts and root's exemptions.
  std::string probe = (dir / ".probe-XXXXXX").string();
  int fd = ::mkstemp(probe.data());
  if (fd < 0) return fail(fmt::format("not writable: {}", std::strerror(errno)));
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

void init(EventSink emit) {
  auto config = broker::BrokerConfig::default_paths(kVersion);
  if (!config) {
    base::log::warn(kTarget, "plugins: no data directory; local plugins are disabled");
    return;
  }
  if (auto ready = prepare_folder(config->base_dir); !ready) {
    base::log::warn(kTarget, "plugins: broker could not start", {{"error", ready.error().message()}});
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
