// A libpq connection for moving whole tables (COPY in and out) and reading
// the catalog: the copy of a shop from its SQLite file and the backups of a
// shop kept in PostgreSQL. The shop's own statements go through Conn.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct pg_conn;

namespace kavelo::server::store {

class PgCopyConn {
 public:
  explicit PgCopyConn(const std::string& uri);
  ~PgCopyConn();
  PgCopyConn(const PgCopyConn&) = delete;
  PgCopyConn& operator=(const PgCopyConn&) = delete;

  // Statements without parameters; throws DbError.
  void exec(const std::string& sql);
  // Rows of a query, each column as text ("" for NULL).
  std::vector<std::vector<std::string>> rows(const std::string& sql);

  // COPY ... FROM STDIN: begin, the data in pieces of any size, end.
  void copy_begin(const std::string& sql);
  void copy_put(const std::string& data);
  void copy_end();
  // COPY ... TO STDOUT, each piece to `sink`.
  void copy_out(const std::string& sql, const std::function<void(const char*, std::size_t)>& sink);

 private:
  [[noreturn]] void fail(void* result, const char* what);
  pg_conn* conn_;
};

// "name" as an SQL identifier, 'text' as an SQL string.
std::string quoted(const std::string& name);
std::string literal(const std::string& text);

// The tables of the shop in the database (the schema's bookkeeping aside).
std::vector<std::string> shop_tables(PgCopyConn& t);
// The first table that holds a row, or "".
std::string first_table_with_rows(PgCopyConn& t);
// Tables in an order in which every row's references are already there.
std::vector<std::string> in_reference_order(PgCopyConn& t, const std::vector<std::string>& tables);
// The columns of a table with their types, in their order.
std::vector<std::pair<std::string, std::string>> table_columns(PgCopyConn& t, const std::string& table);
// Moves the identity columns of a table past its largest id.
void move_identity_past_rows(PgCopyConn& t, const std::string& table);

}  // namespace kavelo::server::store
