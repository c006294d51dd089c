/*
 * Wraps the SQLite C API so that statements, connections and transactions are released by
 * destructors and failures come back as base::Result values. A Pool lease gives one holder at a
 * time the connection; on it, statements come either from a cache that the Db owns or as separate
 * ones that the caller owns. A statement is bound, stepped until step() gives false, and reset
 * before it is bound again. Tx brackets a group of statements and rolls them back unless they were
 * committed.
 */
#include "bookmarks/sqlite.h"

#include <fmt/format.h>
#include <sqlite3.h>

namespace bookmarks::sql {

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  // Without this test a self-move would finalize the handle and then lose it.
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = o.db_;
    stmt_ = o.stmt_;
    o.stmt_ = nullptr;
  }
  return *this;
}

Stmt::~Stmt() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Stmt& Stmt::bind(int i, std::string_view text) {
  // A null data pointer would bind SQL NULL; an empty view is the empty text.
  sqlite3_bind_text64(stmt_, i, text.data() ? text.data() : "", text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}
// Binds without a copy: the bytes must stay alive and unchanged until reset() clears the binding
// or the statement is finalized.
Stmt& Stmt::bind_static(int i, std::string_view text) {
  sqlite3_bind_text64(stmt_, i, text.data() ? text.data() : "", text.size(), SQLITE_STATIC, SQLITE_UTF8);
  return *this;
}
Stmt& Stmt::bind(int i, int64_t value) {
  sqlite3_bind_int64(stmt_, i, value);
  return *this;
}
Stmt& Stmt::bind(int i, double value) {
  sqlite3_bind_double(stmt_, i, value);
  return *this;
}
Stmt& Stmt::bind_null(int i) {
  sqlite3_bind_null(stmt_, i);
  return *this;
}
Stmt& Stmt::bind(int i, const std::optional<std::string>& text) {
  return text ? bind(i, std::string_view(*text)) : bind_null(i);
}
Stmt& Stmt::bind(int i, const std::optional<int64_t>& value) {
  return value ? bind(i, *value) : bind_null(i);
}

// True means that a row is ready to read, false that the statement has finished.
base::Result<bool> Stmt::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return base::fail(sqlite3_errmsg(db_));
}

base::Result<void> Stmt::run() {
  while (true) {
    if (!TRY(step())) return {};
  }
}

// sqlite3_reset keeps the bound values, so they are cleared as well; a parameter not bound again
// then reads as NULL.
void Stmt::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Stmt::is_null(int col) const {
  return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

std::string Stmt::text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!p) return {};
  // The length is asked for after the text, since fetching the text may convert the value. Using
  // it keeps text with embedded zero bytes whole.
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> Stmt::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

int64_t Stmt::i64(int col) const {
  return sqlite3_column_int64(stmt_, col);
}

std::optional<int64_t> Stmt::opt_i64(int col) const {
  if (is_null(col)) return std::nullopt;
  return i64(col);
}

double Stmt::f64(int col) const {
  return sqlite3_column_double(stmt_, col);
}
int Stmt::type(int col) const {
  return sqlite3_column_type(stmt_, col);
}

int Stmt::column_index(std::string_view name) const {
  int n = sqlite3_column_count(stmt_);
  for (int i = 0; i < n; ++i)
    if (name == sqlite3_column_name(stmt_, i)) return i;
  return -1;
}

base::Result<std::unique_ptr<Db>> Db::open(const std::filesystem::path& path, Mode mode) {
  sqlite3* db = nullptr;
  int flags = mode == Mode::ReadOnly    ? SQLITE_OPEN_READONLY
              : mode == Mode::ReadWrite ? SQLITE_OPEN_READWRITE
                                        : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  flags |= SQLITE_OPEN_NOMUTEX;  // the pool hands the connection to one thread at a time
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // A failed open can still hand back a handle. It is closed here, after its message has been
    // copied out.
    sqlite3_close(db);
    return base::fail(msg);
  }
  sqlite3_extended_result_codes(db, 1);
  return std::unique_ptr<Db>(new Db(db));
}

Db::~Db() {
  // sqlite3_close refuses to close while statements are open, so the cached ones are finalized
  // first.
  cache_.clear();
  sqlite3_close(db_);
}

base::Result<void> Db::exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return base::fail(msg);
  }
  return {};
}

// There is one statement per SQL text. The cache keeps ownership, and a second call with the same
// text resets the statement, which ends any loop still stepping it.
base::Result<Stmt*> Db::cached(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) {
    it->second->reset();
    return it->second.get();
  }
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr) !=
      SQLITE_OK)
    return base::fail(sqlite3_errmsg(db_));
  auto [pos, _] = cache_.emplace(sql, std::make_unique<Stmt>(db_, s));
  return pos->second.get();
}

base::Result<Stmt> Db::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK)
    return base::fail(sqlite3_errmsg(db_));
  return Stmt(db_, s);
}

std::string Db::last_error() const {
  return sqlite3_errmsg(db_);
}

base::Result<Tx> Tx::begin(Db& db) {
  // IMMEDIATE takes the write lock at once, so a busy database fails here and not halfway through
  // the work.
  TRY(db.exec("BEGIN IMMEDIATE"));
  return Tx(db);
}

Tx::~Tx() {
  if (db_) (void)db_->exec("ROLLBACK");
}

base::Result<void> Tx::commit() {
  Db* db = db_;
  // Cleared first, so that the destructor does not roll back again after this method has ended the
  // transaction.
  db_ = nullptr;
  auto r = db->exec("COMMIT");
  if (!r) {
    (void)db->exec("ROLLBACK");
    return r;
  }
  return {};
}

Pool::Lease::~Lease() {
  if (!pool_) return;
  {
    std::lock_guard lock(pool_->mutex_);
    pool_->busy_ = false;
  }
  pool_->cv_.notify_one();
}

base::Result<Pool::Lease> Pool::acquire(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [&] { return !busy_; }))
    return base::fail("timed out waiting for the database connection");
  busy_ = true;
  return Lease(this);
}

}  // namespace bookmarks::sql
