#include "store/pg_conn.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>

#include "store/db.h"
#include "store/dialect.h"

namespace kavelo::server::store {

namespace {
constexpr unsigned BYTEA_OID = 17;
}

int sqlite_code_of_sqlstate(std::string_view s) {
  if (s == "40001" || s == "40P01" || s == "55P03") return 5;  // serialization, deadlock, lock not available
  if (s.size() == 5 && s.substr(0, 2) == "23") return 19;      // integrity constraint violation
  return 1;
}

std::int64_t pg_int(const char* t) {
  if (!t || !*t) return 0;
  if (t[0] == 't' && t[1] == 0) return 1;  // a boolean, as SQLite gives it
  if (t[0] == 'f' && t[1] == 0) return 0;
  if (std::strpbrk(t, ".eEnN")) return static_cast<std::int64_t>(std::strtod(t, nullptr));
  return std::strtoll(t, nullptr, 10);
}

double pg_double(const char* t) {
  if (!t || !*t) return 0;
  if (t[0] == 't' && t[1] == 0) return 1;
  if (t[0] == 'f' && t[1] == 0) return 0;
  return std::strtod(t, nullptr);
}

PgConn::PgConn(const std::string& uri) {
  conn_ = PQconnectdb(uri.c_str());
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    std::string msg = conn_ ? PQerrorMessage(conn_) : "out of memory";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    // The address may hold a password: it is not repeated here.
    throw DbError(1, "cannot connect to the PostgreSQL database: " + msg);
  }
  // Notices (IF NOT EXISTS skipped, ...) are not the log's business.
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  // The shop's own functions (store/dialect.cpp) come before the built-in
  // ones of the same name; numbers and dates are read in one format.
  // A commit returns once it is on the disk, so a sale the till was told
  // about survives a crash, whatever the database's default.
  exec("SET search_path = public, pg_catalog; SET extra_float_digits = 3; SET DateStyle = 'ISO';"
       " SET synchronous_commit = on");
}

PgConn::~PgConn() {
  if (conn_) PQfinish(conn_);
}

bool PgConn::usable() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }

void PgConn::fail(pg_result* r, std::string_view what) {
  std::string state, msg;
  if (r) {
    const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    state = s ? s : "";
    const char* m = PQresultErrorMessage(r);
    msg = m ? m : "";
    PQclear(r);
  }
  if (msg.empty()) msg = conn_ ? PQerrorMessage(conn_) : "no connection";
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  DbError e(sqlite_code_of_sqlstate(state), std::string(what) + ": " + msg + (state.empty() ? "" : " [" + state + "]"));
  if (state == "40001" || state == "40P01") e.set_retry();
  throw e;
}

void PgConn::exec(std::string_view sql) {
  std::string s(sql);
  PGresult* r = PQexec(conn_, s.c_str());
  const auto st = PQresultStatus(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY) fail(r, "sql failed");
  const char* n = PQcmdTuples(r);
  changes_ = n && *n ? std::atoi(n) : 0;
  PQclear(r);
}

const PgConn::Prepared& PgConn::prepare(std::string_view sql) {
  std::string key(sql);
  auto it = cache_.find(key);
  if (it != cache_.end()) return it->second;
  Prepared p;
  p.name = "k" + std::to_string(++next_name_);
  const std::string text = to_postgres(sql);
  PGresult* r = PQprepare(conn_, p.name.c_str(), text.c_str(), 0, nullptr);
  if (PQresultStatus(r) != PGRES_COMMAND_OK) fail(r, "prepare failed");
  PQclear(r);
  r = PQdescribePrepared(conn_, p.name.c_str());
  if (PQresultStatus(r) != PGRES_COMMAND_OK) fail(r, "describe failed");
  for (int i = 0, n = PQnparams(r); i < n; ++i) p.param_types.push_back(PQparamtype(r, i));
  PQclear(r);
  return cache_.emplace(std::move(key), std::move(p)).first->second;
}

pg_result* PgConn::run(const Prepared& p, const std::vector<PgParam>& params) {
  const std::size_t n = p.param_types.size();
  std::vector<const char*> values(n, nullptr);
  std::vector<int> lengths(n, 0), formats(n, 0);
  for (std::size_t i = 0; i < n && i < params.size(); ++i) {
    if (params[i].null) continue;
    values[i] = params[i].value.c_str();
    lengths[i] = static_cast<int>(params[i].value.size());
    // Bytes (pictures, logos) go as they are; everything else as text.
    formats[i] = p.param_types[i] == BYTEA_OID ? 1 : 0;
  }
  PGresult* r = PQexecPrepared(conn_, p.name.c_str(), static_cast<int>(n), values.data(), lengths.data(),
                               formats.data(), 0);
  const auto st = PQresultStatus(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) fail(r, "step failed");
  const char* c = PQcmdTuples(r);
  changes_ = c && *c ? std::atoi(c) : 0;
  return r;
}

std::int64_t PgConn::last_insert_id() {
  // The value the last INSERT of this connection drew from its table's
  // identity column.
  PGresult* r = PQexec(conn_, "SELECT lastval()");
  std::int64_t id = 0;
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) id = pg_int(PQgetvalue(r, 0, 0));
  PQclear(r);
  return id;
}

}  // namespace kavelo::server::store
