// Moving a shop from its SQLite file into an empty PostgreSQL database: the
// schema set up the PostgreSQL way, then every table's rows in one
// transaction (COPY), the identity columns moved past the copied ids, and
// each table's rows counted on both sides.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace kavelo::server {
struct SchemaHooks;
}

namespace kavelo::server::store {

// A copy that cannot be made (the target holds rows already, a value the
// target's column cannot take, ...): nothing was written to the target.
struct CopyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct CopiedTable {
  std::string name;
  std::int64_t rows = 0;
};

struct CopyReport {
  std::vector<CopiedTable> tables;  // in the order copied
  std::int64_t rows = 0;            // all tables together
  std::int64_t bytes = 0;           // sent to the target
};

class PgCopyConn;

// Copies every table of an SQLite shop database (at this server's schema)
// into the tables of `t`, which are empty, inside the caller's transaction;
// the identity columns are moved past the copied ids.
CopyReport copy_rows_from_sqlite(sqlite3* src, PgCopyConn& t);

// Copies the shop in the SQLite file `sqlite_path` (upgraded to this
// server's schema first, like any start does, through `hooks`) into the
// PostgreSQL database `uri`, which must hold no rows of any table. Throws
// CopyError, or DbError for a failure of either database.
CopyReport copy_sqlite_to_postgres(const std::string& sqlite_path, const std::string& uri, const SchemaHooks& hooks);

}  // namespace kavelo::server::store
