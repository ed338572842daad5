/*
 * Opens a libpq connection with fixed session settings and runs plain statements, catalog queries
 * and COPY transfers on it, turning libpq failures into DbError. A bulk load is copy_begin, then
 * copy_put as often as needed, then copy_end, with no other statement on the connection in
 * between. Both COPY directions read results until libpq has none left, since it takes no new
 * command before that. The table helpers at the end build their SQL on top of rows and exec.
 */
#include "store/pg_copy.h"

#include <libpq-fe.h>

#include "store/db.h"

namespace kavelo::server::store {

PgCopyConn::PgCopyConn(const std::string& uri) : conn_(PQconnectdb(uri.c_str())) {
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    std::string msg = conn_ ? PQerrorMessage(conn_) : "out of memory";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    // Even a failed connection has to be finished, and the destructor does not run when the
    // constructor throws. The message was copied first because its text belongs to the connection.
    if (conn_) PQfinish(conn_);
    // The address may hold a password: it is not repeated here.
    throw DbError(1, "cannot connect to the PostgreSQL database: " + msg);
  }
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  // Fixed settings keep the text form of values independent of the database's defaults: doubles
  // are written with enough digits to read back as the same value, and dates come in ISO order.
  exec("SET search_path = public, pg_catalog; SET extra_float_digits = 3; SET DateStyle = 'ISO';"
       " SET synchronous_commit = on");
}

PgCopyConn::~PgCopyConn() { PQfinish(conn_); }

void PgCopyConn::fail(void* result, const char* what) {
  auto* r = static_cast<PGresult*>(result);
  std::string msg = r ? PQresultErrorMessage(r) : PQerrorMessage(conn_);
  // Clearing the result frees its message, so this comes after the copy into msg. Without a result
  // the connection's own message is used.
  if (r) PQclear(r);
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  throw DbError(1, std::string(what) + ": " + msg);
}

void PgCopyConn::exec(const std::string& sql) {
  PGresult* r = PQexec(conn_, sql.c_str());
  const auto st = PQresultStatus(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) fail(r, "sql failed");
  PQclear(r);
}

std::vector<std::vector<std::string>> PgCopyConn::rows(const std::string& sql) {
  PGresult* r = PQexec(conn_, sql.c_str());
  const auto st = PQresultStatus(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) fail(r, "sql failed");
  std::vector<std::vector<std::string>> out;
  for (int i = 0; i < PQntuples(r); ++i) {
    std::vector<std::string> row;
    for (int j = 0; j < PQnfields(r); ++j) row.emplace_back(PQgetvalue(r, i, j));
    out.push_back(std::move(row));
  }
  PQclear(r);
  return out;
}

void PgCopyConn::copy_begin(const std::string& sql) {
  PGresult* r = PQexec(conn_, sql.c_str());
  if (PQresultStatus(r) != PGRES_COPY_IN) fail(r, "COPY failed");
  PQclear(r);
}

void PgCopyConn::copy_put(const std::string& data) {
  if (!data.empty() && PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) != 1)
    fail(nullptr, "COPY failed");
}

void PgCopyConn::copy_end() {
  // A null error text ends the COPY normally; a non-null one would make the server abandon it.
  // Rows the server refuses may be reported only by the result read next.
  if (PQputCopyEnd(conn_, nullptr) != 1) fail(nullptr, "COPY failed");
  PGresult* r = PQgetResult(conn_);
  if (PQresultStatus(r) != PGRES_COMMAND_OK) {
    while (PGresult* more = PQgetResult(conn_)) PQclear(more);
    fail(r, "COPY failed");
  }
  PQclear(r);
  while ((r = PQgetResult(conn_)) != nullptr) PQclear(r);
}

void PgCopyConn::copy_out(const std::string& sql, const std::function<void(const char*, std::size_t)>& sink) {
  PGresult* r = PQexec(conn_, sql.c_str());
  if (PQresultStatus(r) != PGRES_COPY_OUT) fail(r, "COPY failed");
  PQclear(r);
  char* buf = nullptr;
  int n;
  // A positive n is the length of one piece, -1 the normal end and -2 an error. The 0 argument
  // makes the call wait for data.
  while ((n = PQgetCopyData(conn_, &buf, 0)) > 0) {
    try {
      sink(buf, static_cast<std::size_t>(n));
    } catch (...) {
      // When the sink throws, the rest of the COPY is read and discarded so the connection can be
      // used again, then the sink's exception goes on to the caller.
      PQfreemem(buf);
      while (PQgetCopyData(conn_, &buf, 0) > 0) PQfreemem(buf);
      while (PGresult* more = PQgetResult(conn_)) PQclear(more);
      throw;
    }
    PQfreemem(buf);
  }
  r = PQgetResult(conn_);
  if (n == -2 || PQresultStatus(r) != PGRES_COMMAND_OK) {
    while (PGresult* more = PQgetResult(conn_)) PQclear(more);
    fail(r, "COPY failed");
  }
  PQclear(r);
  while ((r = PQgetResult(conn_)) != nullptr) PQclear(r);
}

std::vector<std::pair<std::string, std::string>> table_columns(PgCopyConn& t, const std::string& table) {
  std::vector<std::pair<std::string, std::string>> cols;
  for (auto& r : t.rows("SELECT column_name, data_type FROM information_schema.columns WHERE table_schema = "
                        "'public' AND table_name = " + literal(table) + " ORDER BY ordinal_position"))
    cols.emplace_back(r[0], r[1]);
  return cols;
}

// Rows loaded with their own ids do not advance the sequence, so this runs after the load. With a
// largest id of 41 the next one handed out is 42; an empty table starts at 1, because false tells
// setval that the value is not used yet.
void move_identity_past_rows(PgCopyConn& t, const std::string& table) {
  for (auto& r : t.rows("SELECT a.attname FROM pg_attribute a WHERE a.attrelid = " + literal(quoted(table)) +
                        "::regclass AND a.attidentity <> '' AND NOT a.attisdropped"))
    t.exec("SELECT setval(pg_get_serial_sequence(" + literal(quoted(table)) + ", " + literal(r[0]) +
           "), COALESCE(MAX(" + quoted(r[0]) + "), 0) + 1, false) FROM " + quoted(table));
}

}  // namespace kavelo::server::store
