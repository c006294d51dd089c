// orvane-desktop: start-up in its fixed order, then the window event loop.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>

#include "agent_events.h"
#include "agent_runtime/commands.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/runtime.h"
#include "commands/registry.h"
#include "config/assets.h"
#include "config/context.h"
#include "config/icon.h"
#include "devmode_pages.h"
#include "framework/app.h"
#include "framework/webext_dir.h"
#include "identity_broker/device.h"
#include "identity_broker/keystore.h"
#include "ipc/events.h"
#include "llm_client/client.h"
#include "setup.h"
#include "startup.h"
#include "updater/updater.h"
#include "whats_new/whats_new.h"

namespace {

constexpr const char* kTarget = "orvane_desktop";

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

struct Context {
  framework::AccessTable access;
  std::string policy;
};

struct ContextJob {
  const ipc::CommandTable* table;
  std::unique_ptr<Context> result;
  bool panicked = false;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    auto ctx = std::make_unique<Context>();
    ctx->access = config::build_access_table([job](std::string_view n) { return job->table->is_bound(n); });
    ctx->policy = config::production_csp();
    job->result = std::move(ctx);
  } catch (...) {
    job->panicked = true;
  }
  return nullptr;
}

// The web-process extension only from where the program is; empty (no IPC) when
// it is missing or others could have changed it.
std::string web_extension_dir() {
  if (const char* d = std::getenv("ORVANE_WEBEXT_DIR"); d && *d) {
    base::log::warn(kTarget, "ORVANE_WEBEXT_DIR is set: loading the web-process extension from it", {{"dir", d}});
    return d;
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    base::log::error(kTarget, "the program's own path is unknown: IPC is unavailable", {{"error", ec.message()}});
    return {};
  }
  auto dir = framework::find_web_extension_dir(exe);
  if (!dir) {
    base::log::error(kTarget, "the web-process extension is not loaded: IPC is unavailable", {{"error", dir.error()}});
    return {};
  }
  return dir->string();
}

bool sandbox_from_env() {
  if (std::getenv("ORVANE_NO_SANDBOX") == nullptr) return true;
  base::log::warn(kTarget, "ORVANE_NO_SANDBOX is set: the web processes run without their sandbox");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvane_desktop;
  // WebDriver sessions start the program with --automation; nothing else is read.
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  // A WebDriver run's test streaming service joins the table before anything reads it.
  if (automation) add_e2e_streaming_service();

  // 1. What's new (before the log files exist).
  auto startup = whats_new::prepare();
  // 2-5. Logging.
  auto filter = log_filter_from_env();
  auto data_folder = base::paths::app_data_dir();
  auto log_path = prepare_log_file(data_folder);
  bool colour = colours_from_env();
  std::optional<std::filesystem::path> active;
  if (!base::log::install({filter, colour, log_path}, &active)) fatal("failed to set global default subscriber");

  // 6. Environment files; every later variable may come from them.
  std::error_code ec;
  load_env_files(std::filesystem::current_path(ec));

  // 8-10. Error-reporting base, device identity, error-reporting client. The
  // device id's keychain round trip runs beside the window's construction:
  // nothing before the window needs it, and the client sends nothing.
  std::string gorlen = gorlen_base_url();
  auto device = std::async(std::launch::async, [] { return identity_broker::device::device_id(); });

  // 11. The start record.
  const char* vexa = std::getenv("VEXA_BASE_URL");
  base::log::info(kTarget, "orvane starting",
                  {{"version", config::kVersion},
                   {"profile", "release"},
                   {"gorlen", gorlen},
                   {"vexa_base", vexa ? vexa : "<compiled default>"},
                   {"log", active ? active->string() : "none"}});

  // 12. The what's-new outcome.
  if (startup)
    base::log::info(kTarget, "what's new: state ready", {{"startup", std::string(whats_new::name(*startup))}});
  else
    base::log::warn(kTarget, "what's new: could not record state", {{"error", startup.error()}});

  // Events reach the windows once the application exists; before that they are dropped.
  auto events_to = std::make_shared<std::atomic<framework::App*>>(nullptr);

  // 13. Assistant: the mind, handed to the commands as the assistant's state.
  auto mind_options = agent_runtime::MindOptions::from_environment();
  mind_options.config = agent_runtime::MindConfig::from_env();
  mind_options.emit_main = orvane_desktop::agent_events(events_to);
  auto agent = std::make_shared<agent_runtime::AgentState>(
      agent_runtime::AgentState{std::make_shared<agent_runtime::OrvaneMind>(std::move(mind_options))});

  // 14. Commands.
  commands::Services services;
  services.agent = agent;
  services.secrets = identity_broker::keystore::SecretStore::system();
  services.llm = std::make_shared<const llm_client::LlmClient>(services.secrets);
  services.events = [events_to](std::string_view target, std::string_view event, const base::json::Json& payload) {
    if (framework::App* a = events_to->load()) a->emit(target, event, payload);
  };
  auto table = std::make_shared<ipc::CommandTable>();
  commands::register_all(*table, services);

  // 15. The application context, on its own thread with an 8 MiB stack.
  ContextJob job{table.get()};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  if (pthread_create(&thread, &attr, build_context, &job) != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  if (job.panicked || !job.result) {
    std::fprintf(stderr, "the generated application context panicked during creation\n");
    std::_Exit(101);
  }

  // 16. Build the application.
  framework::AppConfig cfg;
  cfg.identifier = config::kIdentifier;
  cfg.browser_name = "orvane-desktop";
  const auto& w = config::main_window();
  cfg.windows.push_back({w.label, w.content, w.title, w.width, w.height, w.min_width, w.min_height, w.resizable,
                         w.decorations, w.visible});
  cfg.assets.get = [](std::string_view key) { return config::asset_get(key); };
  cfg.assets.media_type = [](std::string_view key) { return config::media_type(key); };
  cfg.assets.script_hashes = [](std::string_view key) { return config::script_hashes(key); };
  cfg.assets.document_policy = job.result->policy;
  cfg.access = std::move(job.result->access);
  cfg.commands = [table](ipc::Call call, std::function<void(ipc::Reply)> reply) {
    return table->dispatch(std::move(call), std::move(reply));
  };
  cfg.setup = [](framework::App& a) {
    setup_hook(a, devmode_pages());
    trust_e2e_streaming_certificate(a);
  };
  cfg.on_event = on_run_event;
  cfg.automation = automation;
  cfg.sandbox = sandbox_from_env();
  cfg.web_extension_dir = web_extension_dir();
  auto icon = config::default_window_icon();
  cfg.default_window_icon = {icon.rgba, icon.width, icon.height};

  auto app = framework::App::build(std::move(cfg));
  if (!app) fatal(app.error());
  identity_broker::device::GorlenClient gorlen_client(gorlen, device.get());
  framework::App* a = app->get();
  events_to->store(a);
  // The window shortcuts still emit through the process-wide sink.
  ipc::set_event_sink([a](std::string_view target, std::string_view event, const base::json::Json& payload) {
    a->emit(target, event, payload);
  });

  // A self-update restarts into the installed program after the exit event.
  updater::set_restart_hook([a](const std::filesystem::path& installed) { a->restart(installed.string()); });

  // 17. The event loop; the process ends from inside it.
  int code = a->run();
  base::log::flush();
  std::_Exit(code);
}
