// Self-update commands around the updater facility: the status of a check,
// and an install that downloads, verifies, installs and restarts, reporting
// progress through "update://progress" and "update://installing".
#include <fmt/format.h>

#include <atomic>
#include <exception>

#include "base/log.h"
#include "base/runtime.h"
#include "commands/registry.h"
#include "config/context.h"
#include "updater/updater.h"

namespace commands::update {

constexpr const char* kTarget = "orvane_desktop::commands::update";

enum class UpdateState { UpToDate, Available, Unsupported, Error };

// These strings are the "state" value sent to the interface, so changing one changes what it
// receives; log_name serves the log alone. The return after the switch is reached only by a value
// outside the enum.
std::string_view wire_name(UpdateState s) {
  switch (s) {
    case UpdateState::UpToDate:
      return "up_to_date";
    case UpdateState::Available:
      return "available";
    case UpdateState::Unsupported:
      return "unsupported";
    case UpdateState::Error:
      return "error";
  }
  return "";
}

std::string_view log_name(UpdateState s) {
  switch (s) {
    case UpdateState::UpToDate:
      return "UpToDate";
    case UpdateState::Available:
      return "Available";
    case UpdateState::Unsupported:
      return "Unsupported";
    case UpdateState::Error:
      return "Error";
  }
  return "";
}

std::optional<std::string> format_date(const std::optional<updater::DateTime>& date) {
  if (!date) return std::nullopt;
  return updater::format_rfc3339(*date);
}

// Keeps the key in the reply with a JSON null when there is no text, so the interface finds the
// same fields each time.
ipc::Json text_or_null(const std::optional<std::string>& s) {
  return s ? ipc::Json(*s) : ipc::Json();
}

updater::Settings app_settings() {
  const auto& c = config::updater_settings();
  updater::Settings s;
  s.endpoints = c.endpoints;
  s.pubkey = c.pubkey;
  s.current_version = config::kVersion;
  return s;
}

base::Result<updater::Updater> build() {
  auto u = updater::Updater::build(app_settings());
  if (!u) return base::fail(fmt::format("updater is not configured: {}", u.error()));
  return u;
}

// A check that fails is still a successful reply, with the reason in "detail" and the state
// "error" or "unsupported". The command itself fails only when the updater cannot be built.
base::Result<ipc::Json> check() {
  auto u = TRY(build());
  auto status = [&](UpdateState state, ipc::Json available, ipc::Json detail) {
    return ipc::Json{{"current_version", config::kVersion},
                     {"state", wire_name(state)},
                     {"available", std::move(available)},
                     {"detail", std::move(detail)},
                     {"requires_privileges", updater::requires_privileges(u.settings().format)}};
  };
  auto r = u.check();
  if (!r) {
    auto state = r.error().unsupported() ? UpdateState::Unsupported : UpdateState::Error;
    base::log::warn(kTarget, "update check did not produce a release",
                    {{"error", r.error().description}, {"state", std::string(log_name(state))}});
    return status(state, nullptr, r.error().description);
  }
  // The check went through but holds no release, which means the running version is current.
  if (!*r) {
    base::log::info(kTarget, "no update available", {{"version", config::kVersion}});
    return status(UpdateState::UpToDate, nullptr, nullptr);
  }
  const auto& rel = **r;
  base::log::info(kTarget, "update available", {{"from", config::kVersion}, {"to", rel.version}});
  ipc::Json available = {
      {"version", rel.version}, {"notes", text_or_null(rel.notes)}, {"date", text_or_null(format_date(rel.date))}};
  return status(UpdateState::Available, std::move(available), nullptr);
}

// The updater travels with the release because the download and the install both go through the
// same object that found it.
struct Resolved {
  updater::Updater updater;
  updater::Release release;
};

// The update the user saw: the check must still offer exactly `expected`.
base::Result<Resolved> resolve(std::string_view expected) {
  auto u = TRY(build());
  auto r = u.check();
  if (!r) return base::fail(r.error().description);
  if (!*r) return base::fail("there is no update to install");
  // An exact text comparison: if the user agreed to 1.4.0 and the check now offers 1.5.0, nothing
  // is downloaded and the user is asked to check again.
  if ((*r)->version != expected)
    return base::fail(fmt::format("the available version changed from {} to {} while you were deciding; check again",
                                  expected, (*r)->version));
  return Resolved{std::move(u), std::move(**r)};
}

constexpr std::string_view kCannotRestart =
    "the program cannot restart itself into a new version here, so no update was installed";

// One install at a time.
std::atomic<bool> g_installing{false};

base::Result<void> install(std::string_view expected, const ipc::EventSink& events) {
  // An update that cannot be started would leave the old version running on
  // top of a replaced file: refuse before anything is downloaded.
  if (!updater::can_restart()) return base::fail(std::string(kCannotRestart));
  auto [u, rel] = TRY(resolve(expected));
  base::log::info(kTarget, "downloading update", {{"version", rel.version}});
  uint64_t downloaded = 0;
  auto pkg = TRY(u.download(rel, [&](size_t chunk, std::optional<uint64_t> total) {
    // Reports the running sum, not the chunk: chunks of 4096 and 1000 bytes are reported as 4096
    // and then 5096. The total is null while the size is unknown.
    downloaded += chunk;
    if (events)
      events("*", "update://progress",
             {{"downloaded", downloaded}, {"total", total ? ipc::Json(*total) : ipc::Json()}});
  }));
  if (events) events("*", "update://installing", nullptr);
  base::log::info(kTarget, "installing update", {{"version", rel.version}, {"bytes", std::to_string(pkg.size())}});
  // Asked for before the install, so a failure here stops the update while the old version is
  // still in place; the same value is then used for the restart.
  auto installed = TRY(u.target());
  TRY(u.install(pkg));
  base::log::info(kTarget, "restarting into the new version", {{"version", rel.version}});
  // By now the new version is already installed, so the message asks for a manual start and not
  // for another try.
  if (!updater::restart(installed))
    return base::fail(fmt::format("version {} is installed but the program could not restart; start it again to use it",
                                  rel.version));
  return {};
}

asio::awaitable<ipc::Reply> update_check(ipc::Args) {
  auto work = []() -> ipc::Reply { return check(); };
  // The check is synchronous, so it is handed to base::blocking and awaited instead of running in
  // the coroutine itself.
  co_return co_await base::blocking(std::move(work));
}

asio::awaitable<ipc::Reply> update_install(ipc::Args args, ipc::EventSink events) {
  auto expected = CO_TRY(args.text("expectedVersion"));
  // The exchange sets the flag and returns its old value in one step, so of two calls at the same
  // moment one gets false and goes on, and the other is refused. The argument is read first, so a
  // bad request does not leave the flag set.
  if (g_installing.exchange(true)) co_return base::fail("an update is already being installed; wait for it to finish");
  auto work = [v = std::move(expected), events = std::move(events)]() -> ipc::Reply {
    struct Release {
      // Clears the flag when the work ends, including the early returns that TRY makes on a failed
      // download or install, so a later attempt is possible.
      ~Release() { g_installing = false; }
    } release;
    TRY(install(v, events));
    return ipc::Json();
  };
  co_return co_await base::blocking(std::move(work));
}

}  // namespace commands::update

void register_update(ipc::CommandTable& table, ipc::EventSink events) {
  // The check needs no sink, while each install gets its own copy, which update_install moves into
  // the work it starts.
  table.bind_async("update_check", commands::update::update_check);
  table.bind_async("update_install",
                   [events](ipc::Args args) { return commands::update::update_install(std::move(args), events); });
}
