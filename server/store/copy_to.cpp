/*
 * Copies a shop's rows from SQLite into PostgreSQL, one COPY per table. The outer function refuses
 * a target that holds rows, brings both databases to the same schema and opens a transaction on
 * each side. Within these the inner function matches tables and columns, orders the tables by
 * their foreign keys and streams the rows as COPY text through a buffer. The target's COMMIT comes
 * last, so an exception before it leaves no copied row there.
 */
#include "store/copy_to.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "store/db.h"
#include "store/pg_copy.h"
#include "store/target.h"

namespace kavelo::server::store {

// A quote inside the name is doubled, so a"b becomes "a""b" and cannot end the identifier early.
std::string quoted(const std::string& name) {
  std::string s = "\"";
  for (char c : name) s += c == '"' ? std::string("\"\"") : std::string(1, c);
  return s + "\"";
}

std::string literal(const std::string& text) {
  std::string s = "'";
  for (char c : text) s += c == '\'' ? std::string("''") : std::string(1, c);
  return s + "'";
}

// The tables of the shop in the target (the schema's bookkeeping aside).
std::vector<std::string> shop_tables(PgCopyConn& t) {
  std::vector<std::string> out;
  for (auto& r : t.rows("SELECT table_name FROM information_schema.tables WHERE table_schema = 'public' "
                        "AND table_type = 'BASE TABLE' AND table_name <> 'schema_version' ORDER BY table_name"))
    out.push_back(r[0]);
  return out;
}

// The first table of the target that holds a row, or "".
std::string first_table_with_rows(PgCopyConn& t) {
  for (const auto& name : shop_tables(t))
    if (t.rows("SELECT EXISTS (SELECT 1 FROM " + quoted(name) + ")")[0][0] == "t") return name;
  return "";
}

// Tables in an order in which every row's references are already there
// (a table after the tables it refers to).
std::vector<std::string> in_reference_order(PgCopyConn& t, const std::vector<std::string>& tables) {
  std::map<std::string, std::set<std::string>> needs;
  // Gives every table an entry, even one without references, so that the count() checks below drop
  // constraints that touch a table outside the list.
  for (const auto& name : tables) needs[name];
  for (auto& r : t.rows("SELECT c.conrelid::regclass::text, c.confrelid::regclass::text FROM pg_constraint c "
                        "JOIN pg_namespace n ON n.oid = c.connamespace "
                        "WHERE c.contype = 'f' AND n.nspname = 'public'")) {
    // A regclass cast to text puts quotes around names that need them; they come off here to match
    // the plain names in the list.
    auto unq = [](std::string s) { return s.size() > 1 && s.front() == '"' ? s.substr(1, s.size() - 2) : s; };
    std::string from = unq(r[0]), to = unq(r[1]);
    // A table that refers to itself would wait for itself forever, so that link is left out.
    // PostgreSQL checks foreign keys at the end of the COPY statement, when the table's own rows
    // are all in.
    if (from != to && needs.count(from) && needs.count(to)) needs[from].insert(to);
  }
  std::vector<std::string> order;
  std::set<std::string> placed;
  // Each pass places the tables whose references are placed. With sale_items, sales and shops in
  // that order, pass one places shops, pass two sales and pass three sale_items. A pass that
  // places nothing means a circle and would otherwise repeat without end.
  while (order.size() < tables.size()) {
    bool progress = false;
    for (const auto& name : tables) {
      if (placed.count(name)) continue;
      bool ready = true;
      for (const auto& n : needs[name]) ready = ready && placed.count(n);
      if (!ready) continue;
      order.push_back(name);
      placed.insert(name);
      progress = true;
    }
    if (!progress) throw CopyError("the target's tables refer to each other in a circle; nothing was copied");
  }
  return order;
}


namespace {

// One value in COPY's text form, for a column of the target's type.
void put_value(std::string& out, sqlite3_stmt* st, int col, const std::string& type, const std::string& where) {
  // SQLite lets a value's type differ from its column's, so the choice below goes by the stored
  // value as well as the target's type.
  const int kind = sqlite3_column_type(st, col);
  if (kind == SQLITE_NULL) {
    // COPY's mark for null. A text that really reads \N comes out as \\N, because backslashes are
    // doubled below, so the two stay apart.
    out += "\\N";
    return;
  }
  if (type == "bytea") {
    static const char* hex = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, col));
    const int n = sqlite3_column_bytes(st, col);
    // Writes two backslashes and an x: COPY's unescaping takes one away and bytea's hex form \x
    // remains. A byte 0x4F then follows as 4f.
    out += "\\\\x";
    for (int i = 0; i < n; ++i) {
      out += hex[p[i] >> 4];
      out += hex[p[i] & 15];
    }
    return;
  }
  if (type == "bigint" || type == "integer" || type == "smallint") {
    if (kind == SQLITE_INTEGER) {
      out += std::to_string(sqlite3_column_int64(st, col));
      return;
    }
    if (kind == SQLITE_FLOAT) {
      const double d = sqlite3_column_double(st, col);
      // A whole float such as 3.0 goes out as 3, while 3.5 falls through to the error. The bound
      // keeps the cast inside the 64-bit range, which ends near 9.22e18.
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) {
        out += std::to_string(static_cast<long long>(d));
        return;
      }
    }
    // Text or a fraction in a whole-number column: the target would refuse
    // it; said here with the row it belongs to.
    if (kind != SQLITE_TEXT)
      throw CopyError(where + " holds " + std::to_string(sqlite3_column_double(st, col)) +
                      " where the target takes whole numbers only; nothing was copied");
  }
  if (kind == SQLITE_FLOAT) {
    char buf[40];
    // Seventeen significant digits are enough for a double to be read back as exactly the same
    // value.
    std::snprintf(buf, sizeof buf, "%.17g", sqlite3_column_double(st, col));
    out += buf;
    return;
  }
  if (kind == SQLITE_INTEGER) {
    out += std::to_string(sqlite3_column_int64(st, col));
    return;
  }
  // The text is fetched before its length, so that the length counts the bytes of the converted
  // text.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  const int n = sqlite3_column_bytes(st, col);
  for (int i = 0; i < n; ++i) {
    // A raw tab would end the column and a raw newline the row, so both go out as escapes.
    switch (p[i]) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0':
        throw CopyError(where + " holds a text with a NUL character, which PostgreSQL cannot keep; nothing was copied");
      default: out += p[i];
    }
  }
}

class Query {
 public:
  Query(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st_, nullptr) != SQLITE_OK)
      throw DbError(1, std::string("reading the file failed: ") + sqlite3_errmsg(db));
  }
  ~Query() { sqlite3_finalize(st_); }
  bool step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    // Anything but a row or the regular end throws, so a loop over step() cannot take a failed
    // read for the end of the table.
    if (rc != SQLITE_DONE) throw DbError(rc, std::string("reading the file failed: ") + sqlite3_errmsg(sqlite3_db_handle(st_)));
    return false;
  }
  sqlite3_stmt* get() { return st_; }
  std::string text(int col) {
    const auto* p = sqlite3_column_text(st_, col);
    return p ? reinterpret_cast<const char*>(p) : "";
  }

 private:
  sqlite3_stmt* st_ = nullptr;
};

}  // namespace

// The caller must hold a transaction on `t` and roll back or drop it on an exception: tables
// copied before the failure are already sent, and the messages' "nothing was copied" depends on
// that.
CopyReport copy_rows_from_sqlite(sqlite3* src, PgCopyConn& t) {
  // The file's tables, without SQLite's own and the search index (the
  // PostgreSQL schema searches its own way).
  std::set<std::string> in_file;
  {
    // An underscore in LIKE matches any character; escaped, it stands for itself, so a table named
    // sqlitedata would still be copied.
    Query q(src, "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    std::vector<std::string> virtual_tables;
    std::vector<std::string> names;
    while (q.step()) {
      names.push_back(q.text(0));
      if (q.text(1).rfind("CREATE VIRTUAL TABLE", 0) == 0) virtual_tables.push_back(q.text(0));
    }
    for (const auto& n : names) {
      bool shadow = false;
      // A virtual table keeps its data in tables named after it. With product_search virtual,
      // product_search_data is left out, and so is product_search_codes, which shares the prefix.
      for (const auto& v : virtual_tables) shadow = shadow || n == v || n.rfind(v + "_", 0) == 0;
      if (!shadow) in_file.insert(n);
    }
  }
  const std::vector<std::string> tables = shop_tables(t);
  for (const auto& n : in_file)
    if (std::find(tables.begin(), tables.end(), n) == tables.end())
      throw CopyError("the file's table " + n + " has no place in the target; nothing was copied");

  CopyReport report;
  for (const auto& table : in_reference_order(t, tables)) {
    // A target table that the file lacks stays empty and gets no entry in the report.
    if (!in_file.count(table)) continue;
    // The target's columns with their types; each of the file's must be there.
    const auto cols = table_columns(t, table);
    std::set<std::string> file_cols;
    {
      Query q(src, "SELECT name FROM pragma_table_info(" + literal(table) + ")");
      while (q.step()) file_cols.insert(q.text(0));
    }
    // A column with no place in the target stops the copy instead of losing its data silently. The
    // reverse is allowed: a column only the target has is left out of the COPY list and takes its
    // default.
    for (const auto& fc : file_cols) {
      bool there = false;
      for (const auto& c : cols) there = there || c.first == fc;
      if (!there) throw CopyError("the target's table " + table + " has no column " + fc + "; nothing was copied");
    }
    std::vector<std::pair<std::string, std::string>> copied;
    for (const auto& c : cols)
      if (file_cols.count(c.first)) copied.push_back(c);
    std::string list;
    // The same list serves the SELECT and the COPY, so position i means the same column in both
    // and in `copied`, which supplies its type.
    for (const auto& c : copied) list += (list.empty() ? "" : ", ") + quoted(c.first);
    const bool has_id = file_cols.count("id") > 0;
    Query q(src, "SELECT " + list + " FROM " + quoted(table) + (has_id ? " ORDER BY id" : ""));
    t.copy_begin("COPY " + quoted(table) + " (" + list + ") FROM STDIN");
    std::string buf;
    std::int64_t n = 0;
    while (q.step()) {
      ++n;
      for (std::size_t i = 0; i < copied.size(); ++i) {
        if (i) buf += '\t';
        put_value(buf, q.get(), static_cast<int>(i), copied[i].second,
                  "row " + std::to_string(n) + " of " + table + ", column " + copied[i].first + ",");
      }
      buf += '\n';
      // Sent once a row's end finds 1 MiB (1,048,576 bytes) or more waiting, so memory stays near
      // that size plus one row, however large the table.
      if (buf.size() >= (1u << 20)) {
        report.bytes += static_cast<std::int64_t>(buf.size());
        t.copy_put(buf);
        buf.clear();
      }
    }
    report.bytes += static_cast<std::int64_t>(buf.size());
    t.copy_put(buf);
    t.copy_end();
    // The ids the target hands out next come after the copied ones.
    move_identity_past_rows(t, table);
    // Equal counts rely on the table having been empty before the COPY; a row already there would
    // make them differ.
    const std::string there = t.rows("SELECT COUNT(*) FROM " + quoted(table))[0][0];
    if (there != std::to_string(n))
      throw CopyError("table " + table + ": " + std::to_string(n) + " rows read, " + there +
                      " in the target; nothing was copied");
    report.tables.push_back({table, n});
    report.rows += n;
  }
  return report;
}

CopyReport copy_sqlite_to_postgres(const std::string& sqlite_path, const std::string& uri, const SchemaHooks& hooks) {
  if (!is_postgres_uri(uri)) throw CopyError("--copy-to needs a postgresql:// address");
  if (is_postgres_uri(sqlite_path)) throw CopyError("--copy-to copies from an SQLite file: give the file with --db");

  // Refused before anything is set up there: a database that holds a shop
  // (or anything else) is not written over.
  {
    // The block closes this connection before the schema is set up. A new database has no tables
    // yet, so the check finds nothing and passes.
    PgCopyConn t(uri);
    std::string full = first_table_with_rows(t);
    if (!full.empty())
      throw CopyError("the target database is not empty (table " + full +
                      " holds rows); copy into a new, empty database");
  }
  Db source(sqlite_path, hooks);  // brings the file up to this server's schema
  { Db target(uri, hooks); }      // and the target gets the same schema

  // Declared after `source`, so the connection goes back to the pool before the pool is destroyed.
  auto lease = source.acquire();
  sqlite3* src = lease->raw();
  PgCopyConn t(uri);
  t.exec("BEGIN ISOLATION LEVEL SERIALIZABLE");
  // Checked again inside the transaction: a server started on the target
  // meanwhile may have made a shop there.
  if (std::string full = first_table_with_rows(t); !full.empty())
    throw CopyError("the target database is not empty (table " + full + " holds rows); nothing was copied");
  // Without it each table would be read at a different moment: a sale made after sales was read
  // could still appear in sale_items, pointing to a sale the target lacks.
  sqlite3_exec(src, "BEGIN", nullptr, nullptr, nullptr);  // one snapshot of the file
  CopyReport report;
  try {
    report = copy_rows_from_sqlite(src, t);
  } catch (...) {
    sqlite3_exec(src, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  // The file was only read inside this transaction, so this just ends the snapshot; the target's
  // COMMIT after it makes the copy permanent.
  sqlite3_exec(src, "COMMIT", nullptr, nullptr, nullptr);
  t.exec("COMMIT");
  return report;
}

}  // namespace kavelo::server::store
