#pragma once
// A small RAII wrapper over the SQLite 3 C API: a connection with a cache of
// prepared statements, statements with typed binds and columns, a
// transaction guard, and a pool of one connection.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace bookmarks::sql {

class Stmt {
 public:
  Stmt() = default;
  Stmt(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Stmt(Stmt&& o) noexcept : db_(o.db_), stmt_(o.stmt_) { o.stmt_ = nullptr; }
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Binds are 1-based, as in the statement text (?1, ?2 ...).
  Stmt& bind(int i, std::string_view text);
  // Binds without a copy: `text` must outlive the next step and reset.
  Stmt& bind_static(int i, std::string_view text);
  Stmt& bind(int i, const char* text) { return bind(i, std::string_view(text)); }
  Stmt& bind(int i, const std::string& text) { return bind(i, std::string_view(text)); }
  Stmt& bind(int i, int64_t value);
  Stmt& bind(int i, double value);
  Stmt& bind_null(int i);
  Stmt& bind(int i, const std::optional<std::string>& text);
  Stmt& bind(int i, const std::optional<int64_t>& value);

  // True while a row is available; the error text of the engine otherwise.
  base::Result<bool> step();
  // Runs to completion, ignoring rows.
  base::Result<void> run();
  void reset();

  bool is_null(int col) const;
  std::string text(int col) const;  // NULL reads as ""
  std::optional<std::string> opt_text(int col) const;
  int64_t i64(int col) const;
  std::optional<int64_t> opt_i64(int col) const;
  double f64(int col) const;
  int type(int col) const;  // SQLITE_INTEGER ...
  int column_index(std::string_view name) const;

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class Db {
 public:
  enum class Mode { ReadWriteCreate, ReadWrite, ReadOnly };
  static base::Result<std::unique_ptr<Db>> open(const std::filesystem::path& path, Mode mode);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  base::Result<void> exec(const std::string& sql);
  // A statement kept for the life of the connection, reset and cleared of binds.
  base::Result<Stmt*> cached(const std::string& sql);
  // A statement used once.
  base::Result<Stmt> prepare(std::string_view sql);
  std::string last_error() const;
  sqlite3* handle() const { return db_; }

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  std::unordered_map<std::string, std::unique_ptr<Stmt>> cache_;
};

// Rolls back unless committed.
class Tx {
 public:
  static base::Result<Tx> begin(Db& db);  // BEGIN IMMEDIATE
  Tx(Tx&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Tx(const Tx&) = delete;
  ~Tx();
  base::Result<void> commit();

 private:
  explicit Tx(Db& db) : db_(&db) {}
  Db* db_;
};

// A pool of at most one connection: leases are handed out one at a time.
class Pool {
 public:
  explicit Pool(std::unique_ptr<Db> db) : db_(std::move(db)) {}

  class Lease {
   public:
    Lease(Lease&& o) noexcept : pool_(o.pool_) { o.pool_ = nullptr; }
    Lease(const Lease&) = delete;
    ~Lease();
    Db& operator*() const { return *pool_->db_; }
    Db* operator->() const { return pool_->db_.get(); }

   private:
    friend class Pool;
    explicit Lease(Pool* p) : pool_(p) {}
    Pool* pool_;
  };

  // Waits for the connection up to `timeout`.
  base::Result<Lease> acquire(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool busy_ = false;
  std::unique_ptr<Db> db_;
};

}  // namespace bookmarks::sql
