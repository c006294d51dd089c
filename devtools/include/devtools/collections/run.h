#pragma once
// Running a planned collection: each test replayed in turn through the
// saved-test path, in one tab, with the whole record sent after every change
// and a report written at the end. Stopping, and the registry of the
// collections running in this process.
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "devtools/collections/plan.h"
#include "devtools/collections/record.h"

namespace devtools::collections {

struct CollectionRequest {
  std::filesystem::path project_root;
  std::string collection_id;
  std::optional<std::string> env;
  std::optional<std::string> record;
  uint64_t slow_mo_ms = 0;
};

// Shared between the registry, the run and whoever stops it.
class CollectionControl {
 public:
  explicit CollectionControl(std::string id) : id_(std::move(id)) {}
  static std::shared_ptr<CollectionControl> make(std::string id) {
    return std::make_shared<CollectionControl>(std::move(id));
  }
  const std::string& id() const { return id_; }

  // How to stop the test now running; none between tests. A control set
  // after a stop was asked is stopped at once, so a stop that came while the
  // test was being prepared reaches it.
  using StopCurrent = std::function<void()>;
  void set_current(StopCurrent stop_current);
  // For good: the current test is stopped, no further test starts.
  void stop();
  bool stopped() const { return stop_requested_.load(); }

 private:
  std::string id_;
  std::mutex mutex_;
  StopCurrent current_;
  std::atomic<bool> stop_requested_{false};
};

// The collections running in this process, by collection run id.
class Running {
 public:
  // Refuses an id already running.
  bool add(const std::shared_ptr<CollectionControl>& control);
  void remove(const std::string& id);
  std::shared_ptr<CollectionControl> find(const std::string& id) const;
  bool contains(const std::string& id) const { return find(id) != nullptr; }
  std::vector<std::string> ids() const;
  // Stops every running collection (the server is going away).
  void stop_all();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<CollectionControl>> controls_;
};
Running& running();

// "no running collection {}" with the id cut to 40 characters.
base::Result<void> stop(const std::string& id);

// A new id that no running collection holds, with its control registered;
// refused when the random source fails.
base::Result<std::shared_ptr<CollectionControl>> start_control();

// The replay id of the test at 0-based `position`: play-<12 hex>-<position + 1>.
std::string replay_id(const std::string& collection_run_id, size_t position);

// One planned test as the saved-test path is asked to replay it.
struct ReplayRequest {
  std::string replay_id;
  std::string test_id;
  std::filesystem::path project_root;
  std::optional<std::string> env;
  std::optional<std::string> record;
  uint64_t slow_mo_ms = 0;
  std::optional<std::string> tab_id;
  std::string collection_run_id;  // named in the test's history line
};

// A prepared replay: the tab it runs in, its own stop control and its run.
class PreparedReplay {
 public:
  virtual ~PreparedReplay() = default;
  virtual std::string tab_id() const = 0;
  virtual void stop() = 0;
  // Stopped through its own control or through the collection's.
  virtual bool stopped() const = 0;
  // Registered in the server's run-control map while it runs (so the panel
  // can pause, step or stop it by replay id); execute's error, if any.
  virtual asio::awaitable<std::optional<std::string>> execute() = 0;
  // The secrets the run may have typed, for masking execute's error.
  virtual std::vector<std::string> secrets() const = 0;
};

// What a collection run needs of the server and the host.
class TestPath {
 public:
  virtual ~TestPath() = default;
  // Some registered replay runs this saved test.
  virtual bool test_running(const std::string& test_id) = 0;
  virtual asio::awaitable<base::Result<std::shared_ptr<PreparedReplay>>> prepare(ReplayRequest request,
                                                                                 std::chrono::milliseconds timeout) = 0;
  // The test-run id the replay recorded, when it started its report.
  virtual std::optional<std::string> report_of(const std::string& replay_id) = 0;
  virtual std::optional<std::filesystem::path> test_runs_dir() = 0;
  // The "tests:collection" event.
  virtual void progress(const CollectionRun& run) = 0;
  virtual int64_t now_ms() = 0;
};

// Every planned test handled in order, then the report written (with a
// test-runs folder); the final record. The caller registers the control in
// `running` before and removes it after.
asio::awaitable<CollectionRun> run_planned(Plan plan, CollectionRequest request, std::optional<std::string> started_by,
                                           std::chrono::milliseconds timeout,
                                           std::shared_ptr<CollectionControl> control, std::shared_ptr<TestPath> path);

}  // namespace devtools::collections
