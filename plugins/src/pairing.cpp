// Pairing with a plugin, and revoking a pairing.
#include <fmt/format.h>

#include <algorithm>

#include "base/log.h"
#include "base/runtime.h"
#include "plugins/broker.h"

namespace plugins::broker {

namespace {

constexpr const char* kTarget = "orvane_plugins::broker";

// Every requested scope is offered; nothing requested is a subset of anything.
bool subset(const std::vector<std::string>& requested, const std::vector<std::string>& offered) {
  if (requested.empty()) return true;
  if (offered.empty()) return false;
  return std::all_of(requested.begin(), requested.end(), [&](const std::string& s) {
    return std::find(offered.begin(), offered.end(), s) != offered.end();
  });
}

}  // namespace

// Keeps the manifest's scopes that the contract for its type lists as defaults, in manifest order;
// a generic plugin keeps them all. If the manifest has a, b, c and the contract lists c, a, the
// result is a, c.
std::vector<std::string> PluginBroker::default_scopes(const manifest::PluginManifest& m) {
  const auto& contract = contracts::contract_for(m.declared_type());
  std::vector<std::string> out;
  for (const auto& s : m.auth.scopes)
    if (m.declared_type() == PluginType::generic ||
        std::find(contract.default_scopes.begin(), contract.default_scopes.end(), s) != contract.default_scopes.end())
      out.push_back(s);
  return out;
}

// Returns a copy, so the caller can go on using the record after the lock is gone and the map has
// changed.
std::optional<paired::PairedRecord> PluginBroker::paired_record(const std::string& id) const {
  std::lock_guard lock(inner_->paired_mu);
  auto it = inner_->paired.find(id);
  if (it == inner_->paired.end()) return std::nullopt;
  return it->second;
}

asio::awaitable<void> PluginBroker::audit_blocking(std::string id, std::string action,
                                                   std::optional<PluginError> error) const {
  // The job gets its own copy of the broker and owns its strings, so it does not depend on this
  // coroutine's parameters while it runs.
  auto self = *this;
  auto job = [self, id = std::move(id), action = std::move(action), error = std::move(error)] {
    self.audit(id, action, "ui", error);
  };
  co_await base::blocking(std::move(job));
}

// Drops the pending pairing, if there is one, and puts the status back to discovered. An unknown
// id, or an entry with nothing pending, changes no status.
void PluginBroker::cancel_pairing(const std::string& id) const {
  bool had = false;
  {
    std::lock_guard lock(inner_->entries_mu);
    auto it = inner_->entries.find(id);
    if (it == inner_->entries.end()) return;
    had = it->second.pending.has_value();
    it->second.pending.reset();
  }
  // Runs after entries_mu is released, so whatever set_status does is not done under that lock.
  if (had) set_status(id, PluginStatus::discovered, std::nullopt, std::nullopt);
}

// Asks the plugin to start a pairing and remembers the answer as the entry's pending pairing,
// which pair_complete later checks against. Nothing is stored until the plugin has agreed.
asio::awaitable<PResult<records::PairingStarted>> PluginBroker::pair_begin(
    std::string id, std::optional<std::vector<std::string>> scopes) const {
  auto self = *this;
  auto here = present(id);
  auto [port, m] = CO_TRY(here);
  // Without a list the defaults are used. An explicitly empty list is not replaced by them and
  // fails the next check, as do defaults that come out empty.
  std::vector<std::string> requested = scopes ? *scopes : default_scopes(*m);
  if (requested.empty() || !subset(requested, m->auth.scopes))
    co_return base::unexpected(PluginError::pairing("request at least one scope the plugin offers"));
  auto c = client(id, port);
  auto begin_op = c.pair_begin(requested, inner_->config.app_version);
  auto begun = co_await std::move(begin_op);
  std::optional<PluginError> failure;
  // The error is only noted here and returned after the audit, so success and failure both leave
  // an audit entry.
  if (!begun) failure = begun.error();
  auto begin_audit = self.audit_blocking(id, "pair.begin", failure);
  co_await std::move(begin_audit);
  auto started = CO_TRY(begun);
  // The plugin's own lifetime counts up to ten minutes: 120 stays 120, 3600 becomes 600.
  uint64_t expires_in = std::min<uint64_t>(started.expires_in, 600);
  {
    std::lock_guard lock(inner_->entries_mu);
    auto it = inner_->entries.find(id);
    // The entry is looked up again because it may have gone while the plugin was being asked.
    if (it == inner_->entries.end()) co_return base::unexpected(PluginError::not_running(id));
    // Replaces an earlier pending pairing, whose id pair_complete then no longer accepts. The
    // deadline uses the steady clock, so setting the system time does not move it.
    it->second.pending = PendingPairing{started.pairing_id, requested,
                                        std::chrono::steady_clock::now() + std::chrono::seconds(expires_in)};
  }
  set_status(id, PluginStatus::pairing, std::nullopt, std::nullopt);
  co_return records::PairingStarted{started.pairing_id, expires_in};
}

// Exchanges the code for a token, then stores the token, saves the record, and last updates the
// entry and reconnects. The order matters for undoing: a failure at either storing step has to
// take back what came before it, including the grant on the plugin's side.
asio::awaitable<PResult<records::PluginSummary>> PluginBroker::pair_complete(std::string id, std::string pairing_id,
                                                                             std::string code,
                                                                             std::vector<std::string> approved) const {
  auto self = *this;
  auto here = present(id);
  auto [port, m] = CO_TRY(here);
  std::vector<std::string> requested;
  bool expired = false;
  {
    // What is needed from the pending pairing is copied out here, so the lock is not held across
    // the awaits below.
    std::lock_guard lock(inner_->entries_mu);
    auto it = inner_->entries.find(id);
    if (it == inner_->entries.end() || !it->second.pending || it->second.pending->pairing_id != pairing_id)
      co_return base::unexpected(PluginError::pairing("no such pairing in progress; start again"));
    expired = std::chrono::steady_clock::now() >= it->second.pending->deadline;
    requested = it->second.pending->scopes;
  }
  if (expired) {
    // cancel_pairing locks entries_mu itself, so it has to be called after the block above has
    // released it.
    cancel_pairing(id);
    co_return base::unexpected(PluginError::pairing("the pairing expired; start again"));
  }
  // Approval is measured against what was requested, not against all that the plugin offers. A
  // refusal here leaves the pairing pending, so another try is possible until the deadline.
  if (approved.empty() || !subset(approved, requested))
    co_return base::unexpected(PluginError::pairing("approve at least one of the requested scopes"));
  auto c = client(id, port);
  auto complete_op = c.pair_complete(pairing_id, code);
  auto granted = co_await std::move(complete_op);
  if (!granted) {
    PluginError e = granted.error();
    auto failed_audit = self.audit_blocking(id, "pair.complete", e);
    co_await std::move(failed_audit);
    // The pairing stays open for another try if the error did not come from the plugin, or if the
    // code was wrong and attempts remain or their number is unknown. A "code_invalid" with 0
    // attempts left ends it, and so does any other plugin error.
    bool keep = e.kind() != PluginError::Kind::plugin ||
                (e.code() == "code_invalid" && (!e.attempts_left() || *e.attempts_left() != 0));
    if (!keep) cancel_pairing(id);
    co_return base::unexpected(std::move(e));
  }
  // The record gets the scopes that were both approved and granted: approving a and b with a grant
  // of b and c leaves b.
  std::vector<std::string> scopes;
  for (const auto& s : approved)
    if (std::find(granted->scopes.begin(), granted->scopes.end(), s) != granted->scopes.end()) scopes.push_back(s);

  // The previous token, so that a failed save can put it back.
  auto vault = inner_->vault;
  auto read_old = [vault, id] { return vault->get(id); };
  auto old_token = co_await base::blocking(std::move(read_old));
  auto store_new = [vault, id, token = granted->token] { return vault->set(id, token); };
  auto stored = co_await base::blocking(std::move(store_new));

  // Undoes a completion that could not be kept: the plugin forgets the new
  // token, the pairing ends, the failure is audited.
  auto roll_back = [&](PluginError e) -> asio::awaitable<PluginError> {
    // The result of the unpair is dropped, because the caller should get the error that led here
    // and not a second one.
    auto unpair_op = c.unpair(granted->token);
    auto unpaired = co_await std::move(unpair_op);
    (void)unpaired;
    cancel_pairing(id);
    auto undone_audit = self.audit_blocking(id, "pair.complete", e);
    co_await std::move(undone_audit);
    co_return e;
  };
  // The paired map has not been changed yet at this point, so there is no record to put back.
  if (!stored) {
    auto undo = roll_back(stored.error());
    auto e = co_await std::move(undo);
    co_return base::unexpected(std::move(e));
  }

  std::optional<std::string> exe;
  {
    // This lock is released before paired_mu is taken below; the two are not nested.
    std::lock_guard lock(inner_->entries_mu);
    auto it = inner_->entries.find(id);
    if (it != inner_->entries.end() && it->second.registry) exe = it->second.registry->exe;
  }
  std::optional<paired::PairedRecord> previous;
  paired::PairedRecord record;
  record.id = id;
  record.name = m->service_name;
  record.plugin_type = m->plugin.type;
  record.instance_id = granted->plugin_instance_id;
  record.scopes = scopes;
  record.paired_at = static_cast<int64_t>(now_secs());
  record.exe = exe;
  {
    std::lock_guard lock(inner_->paired_mu);
    auto it = inner_->paired.find(id);
    if (it != inner_->paired.end()) {
      // Pairing again keeps the options of the earlier record; the other fields are set afresh.
      // The copy in previous is what a failed save restores.
      previous = it->second;
      record.options = it->second.options;
    }
    // The map changes before the save because the snapshot below reads the live map.
    inner_->paired[id] = record;
  }
  auto inner = inner_;
  auto save = [inner] {
    // The store takes its save lock first and paired_mu inside it. Calling this with paired_mu
    // already held would lock it twice.
    return inner->store.save_with([inner] {
      std::lock_guard lock(inner->paired_mu);
      return inner->paired;
    });
  };
  auto saved = co_await base::blocking(std::move(save));
  if (!saved) {
    // Nothing of the new pairing may outlive the failure: the previous record
    // and token come back (or none), the plugin forgets the new token.
    {
      std::lock_guard lock(inner_->paired_mu);
      if (previous)
        inner_->paired[id] = *previous;
      else
        inner_->paired.erase(id);
    }
    // If reading the old token failed, it counts as no token, and the new one is removed.
    auto restore = [vault, id, old = old_token ? *old_token : std::optional<client::Token>{}]() -> PResult<void> {
      if (old) return vault->set(id, *old);
      return vault->remove(id);
    };
    auto restored = co_await base::blocking(std::move(restore));
    // A failed restore is only logged; the caller still gets the save error.
    if (!restored)
      base::log::warn(kTarget, "plugins: could not restore the token after a failed pairing save",
                      {{"id", id}, {"error", restored.error().message()}});
    auto undo = roll_back(saved.error());
    auto e = co_await std::move(undo);
    co_return base::unexpected(std::move(e));
  }
  PluginType type = PluginType::generic;
  {
    // If the entry has gone by now, the pairing still stands and the type stays generic for the
    // event below.
    std::lock_guard lock(inner_->entries_mu);
    auto it = inner_->entries.find(id);
    if (it != inner_->entries.end()) {
      Entry& e = it->second;
      e.pending.reset();
      // The running connection is stopped here so that ensure_connected, called after the lock is
      // released, can start over with the new pairing.
      e.stop_conn();
      e.status = PluginStatus::discovered;
      e.message.reset();
      type = e.plugin_type;
    }
  }
  auto done_audit = self.audit_blocking(id, "pair.complete", std::nullopt);
  co_await std::move(done_audit);
  emit_presence(id, type, PluginStatus::discovered);
  ensure_connected(id);
  co_return summary(id);
}

// Ends a pairing on both sides. The local token and record are removed whether or not the plugin
// can be reached, and a failure in one step does not stop the later ones; the first local failure
// is reported at the end.
asio::awaitable<PResult<void>> PluginBroker::revoke(std::string id) const {
  auto self = *this;
  if (!valid_plugin_id(id)) co_return base::unexpected(PluginError::unknown_plugin(id));
  bool has_record = paired_record(id).has_value();
  bool has_entry = false;
  std::optional<uint16_t> port;
  {
    std::lock_guard lock(inner_->entries_mu);
    auto it = inner_->entries.find(id);
    if (it != inner_->entries.end()) {
      has_entry = true;
      if (it->second.registry) port = it->second.registry->port;
    }
  }
  // Either a record or an entry is enough, so a paired plugin that is not running can still be
  // revoked.
  if (!has_record && !has_entry) co_return base::unexpected(PluginError::unknown_plugin(id));
  auto vault = inner_->vault;
  auto read = [vault, id] { return vault->get(id); };
  // The token is read before it is removed below, since the plugin needs it for the unpair call.
  auto token = co_await base::blocking(std::move(read));
  // Three things must hold: the vault could be read, it had a token, and the plugin has a known
  // port.
  if (token && *token && port) {
    auto c = client(id, *port);
    auto unpair_op = c.unpair(**token);
    auto gone = co_await std::move(unpair_op);
    if (!gone)
      base::log::debug(kTarget, "plugins: best-effort unpair failed", {{"id", id}, {"error", gone.error().message()}});
  }
  auto remove = [vault, id] { return vault->remove(id); };
  // The error is kept and not returned at once, so the record is still erased and saved.
  auto removed = co_await base::blocking(std::move(remove));
  {
    std::lock_guard lock(inner_->paired_mu);
    inner_->paired.erase(id);
  }
  auto inner = inner_;
  auto save = [inner] {
    return inner->store.save_with([inner] {
      std::lock_guard lock(inner->paired_mu);
      return inner->paired;
    });
  };
  auto saved = co_await base::blocking(std::move(save));
  // If both the vault and the save failed, the vault's error is the one reported and audited.
  PResult<void> result = !removed ? PResult<void>(base::unexpected(removed.error())) : saved;
  auto revoke_audit =
      self.audit_blocking(id, "revoke", result ? std::nullopt : std::optional<PluginError>(result.error()));
  co_await std::move(revoke_audit);
  std::optional<Json> state;
  PluginType type = PluginType::generic;
  bool kept = false;
  {
    std::lock_guard lock(inner_->entries_mu);
    auto it = inner_->entries.find(id);
    if (it != inner_->entries.end()) {
      Entry& e = it->second;
      e.stop_conn();
      e.pending.reset();
      e.message.reset();
      state = std::move(e.state);
      // A moved-from optional still counts as holding a value, so it has to be reset explicitly.
      e.state.reset();
      // Copied out now, because the entry may be erased a few lines on and the events after the
      // lock need the type.
      type = e.plugin_type;
      // An entry with both a registry record and a manifest stays as discovered; with either
      // missing it is erased and reported as absent.
      kept = e.registry && e.manifest;
      if (kept)
        e.status = PluginStatus::discovered;
      else
        inner_->entries.erase(it);
    }
  }
  if (state) emit_state(id, type, std::nullopt);
  emit_presence(id, type, kept ? PluginStatus::discovered : PluginStatus::absent);
  co_return result;
}

}  // namespace plugins::broker
