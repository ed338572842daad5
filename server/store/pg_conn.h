// One connection to a PostgreSQL database through libpq: statements prepared
// once per connection (by their SQL) and run with text parameters, bytea
// parameters sent as raw bytes. Conn (db.h) holds one of these when the
// shop lives in PostgreSQL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct pg_conn;
struct pg_result;

namespace kavelo::server::store {

struct PgParam {
  bool null = true;
  std::string value;
};

class PgConn {
 public:
  explicit PgConn(const std::string& uri);
  ~PgConn();
  PgConn(const PgConn&) = delete;
  PgConn& operator=(const PgConn&) = delete;

  struct Prepared {
    std::string name;
    std::vector<unsigned> param_types;  // as the server resolved them
  };
  // The statement for this (SQLite-form) SQL, prepared on first use.
  const Prepared& prepare(std::string_view sql);
  // Runs a prepared statement; the result belongs to the caller (PQclear).
  pg_result* run(const Prepared& p, const std::vector<PgParam>& params);
  // Runs statements without parameters (several, separated by ';').
  void exec(std::string_view sql);

  std::int64_t last_insert_id();
  int changes() const { return changes_; }
  // False once the server closed the connection or it broke.
  bool usable() const;

  // Throws DbError for a failed result (and clears it).
  [[noreturn]] void fail(pg_result* r, std::string_view what);

 private:
  pg_conn* conn_ = nullptr;
  int changes_ = 0;
  int next_name_ = 0;
  std::unordered_map<std::string, Prepared> cache_;
};

// What a PostgreSQL error (its SQLSTATE) means for the server, in SQLite's
// result codes, which DbError reads: 5 (busy) for a serialization failure or
// a deadlock (the request is run again), 19 (constraint) for a refused write,
// 1 for the rest.
int sqlite_code_of_sqlstate(std::string_view sqlstate);

// Column values as text, the way the server reads them.
std::int64_t pg_int(const char* text);
double pg_double(const char* text);

}  // namespace kavelo::server::store
