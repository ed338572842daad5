// Storage of the shop server: a pool of connections (one per request at a
// time), cached prepared statements with bound parameters only, and
// transactions that roll back unless committed. The shop lives in an SQLite
// file, or in a PostgreSQL database when the path is a postgresql:// address
// (store/pg_conn.h); the statements are the same for both (store/dialect.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/pg_conn.h"
#include "store/target.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kavelo::server {

// A failure of the database itself (not of the client's input).
class DbError : public std::runtime_error {
 public:
  DbError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }
  // PostgreSQL gave up the transaction (a serialization failure or a
  // deadlock): the whole request may run again.
  bool retry() const { return retry_; }
  void set_retry() { retry_ = true; }
  // SQLITE_BUSY / SQLITE_LOCKED after the busy timeout ran out.
  bool busy() const;
  // A UNIQUE, NOT NULL, CHECK or foreign key constraint refused a write.
  bool constraint() const;

 private:
  int code_;
  bool retry_ = false;
};

class Conn;

// One prepared statement in use. Parameters are bound by position (from 1).
class Stmt {
 public:
  Stmt(Conn& conn, std::string_view sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int idx, std::int64_t v);
  Stmt& bind(int idx, int v) { return bind(idx, static_cast<std::int64_t>(v)); }
  Stmt& bind(int idx, double v);
  Stmt& bind(int idx, std::string_view v);
  Stmt& bind(int idx, const std::string& v) { return bind(idx, std::string_view(v)); }
  Stmt& bind(int idx, const char* v) { return bind(idx, std::string_view(v)); }
  Stmt& bind(int idx, std::nullptr_t);
  // Bytes (a picture, a logo) for a BLOB column.
  Stmt& bind_blob(int idx, std::string_view bytes);
  template <class T>
  Stmt& bind(int idx, const std::optional<T>& v) {
    return v ? bind(idx, *v) : bind(idx, nullptr);
  }
  // Binds every argument in order, starting at position 1.
  template <class... A>
  Stmt& with(A&&... args) {
    int i = 0;
    (bind(++i, std::forward<A>(args)), ...);
    return *this;
  }

  // Steps once: true when a row is available.
  bool step();
  // Runs to completion (for writes).
  void run();

  bool is_null(int col) const;
  std::int64_t i64(int col) const;
  double dbl(int col) const;
  std::string text(int col) const;
  std::string blob(int col) const { return text(col); }

 private:
  void set_param(int idx, bool null, std::string value);
  const char* pg_value(int col) const;

  Conn& conn_;
  sqlite3_stmt* st_ = nullptr;
  bool owned_ = false;  // not from the cache (same SQL already in use)
  bool done_ = false;
  // PostgreSQL: the statement, its parameters and the rows of its run.
  const store::PgConn::Prepared* pgp_ = nullptr;
  std::vector<store::PgParam> params_;
  ::pg_result* res_ = nullptr;
  int row_ = -1;
};

class Conn {
 public:
  // `write_mu`, when given, is shared by the connections of one Db: writers of
  // this process queue on it instead of sleeping in SQLite's busy handler.
  explicit Conn(const std::string& path, std::mutex* write_mu = nullptr);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  void exec(std::string_view sql);  // statements without parameters only
  std::int64_t last_insert_id() const;
  int changes() const;
  sqlite3* raw() { return db_; }  // null on PostgreSQL
  // The shop is in PostgreSQL (else in an SQLite file).
  bool pg() const { return pg_ != nullptr; }
  // The product search index (SQLite's FTS5 table) is there to search with.
  bool has_search_index() const { return pg_ == nullptr; }
  // False once a PostgreSQL connection broke: not given back to the pool.
  bool usable() const { return !pg_ || pg_->usable(); }

  // The shop's database holds this table / this column of a table.
  bool has_table(std::string_view name);
  bool has_column(std::string_view table, std::string_view column);

  // Convenience: the first column of the first row, or the default.
  std::int64_t scalar_int(std::string_view sql, std::int64_t dflt = 0);

  // Holds this process's write turn, for a single write outside a Tx.
  std::unique_lock<std::mutex> write_turn();

 private:
  friend class Stmt;
  sqlite3_stmt* acquire(std::string_view sql, bool& owned);
  void release(sqlite3_stmt* st, bool owned);
  [[noreturn]] void fail(int rc, std::string_view what) const;

  sqlite3* db_ = nullptr;
  std::unique_ptr<store::PgConn> pg_;
  std::mutex* write_mu_ = nullptr;
  struct Cached {
    sqlite3_stmt* st;
    bool in_use;
  };
  std::unordered_map<std::string, Cached> cache_;
};

// BEGIN IMMEDIATE (writers, one at a time) or DEFERRED (readers); rolls back
// unless commit() ran.
class Tx {
 public:
  explicit Tx(Conn& c, bool write = true);
  ~Tx();
  void commit();

 private:
  Conn& c_;
  std::unique_lock<std::mutex> turn_;
  bool open_ = false;
};

// What opening a shop's database does beyond the schema's SQL: keep a copy
// of a file from an older version before it changes, and bring the rows of
// an older file into the journal once the steps have run (inside their
// transaction). The store knows nothing of either; whoever opens a shop
// passes them in (admin/backup.h: shop_schema_hooks). A database made new
// needs neither.
struct SchemaHooks {
  std::function<void(Conn& live, const std::string& path)> before_upgrade;
  std::function<void(Conn& c, std::int64_t from_version)> after_steps;
};

class Db {
 public:
  Db(std::string path, SchemaHooks hooks);
  ~Db();

  class Lease {
   public:
    Lease(Db& db, std::unique_ptr<Conn> c) : db_(&db), c_(std::move(c)) {}
    Lease(Lease&& o) noexcept = default;
    ~Lease();
    Conn& operator*() { return *c_; }
    Conn* operator->() { return c_.get(); }

   private:
    Db* db_;
    std::unique_ptr<Conn> c_;
  };

  // A connection for the caller's exclusive use until the lease ends.
  Lease acquire();
  const std::string& path() const { return path_; }
  bool pg() const { return store::is_postgres_uri(path_); }

 private:
  void give_back(std::unique_ptr<Conn> c);
  std::string path_;
  std::mutex mu_;
  std::mutex write_mu_;
  std::vector<std::unique_ptr<Conn>> idle_;
};

// Creates or upgrades the tables of a database file.
void ensure_schema(Conn& c, const SchemaHooks& hooks);

// The schema version this server creates.
std::int64_t schema_version();
// Runs the schema steps up to `version` on an empty database: the schema a
// file of that version holds.
void create_schema_at(Conn& c, std::int64_t version);

}  // namespace kavelo::server
