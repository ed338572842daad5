// The few places where the shop's SQL differs between SQLite and PostgreSQL.
// The server's statements are written once, in the SQLite form; on
// PostgreSQL each one passes through to_postgres() when it is prepared, and
// each schema step through postgres_ddl(). What cannot be rewritten is given
// to PostgreSQL as functions of the same name and meaning
// (postgres_functions()).
#pragma once

#include <string>
#include <string_view>

namespace kavelo::server::store {

// A statement for PostgreSQL:
// - placeholders `?` and `?N` become `$N` (a bare `?` takes the next number
//   after the highest seen so far, as SQLite numbers them);
// - `INSERT OR IGNORE INTO ...` becomes `INSERT INTO ... ON CONFLICT DO NOTHING`;
// - LIKE becomes ILIKE (SQLite's LIKE ignores case);
// - the types of CAST: INTEGER is BIGINT (SQLite's integers are 64-bit),
//   REAL is DOUBLE PRECISION.
// Text in quotes and comments is left as it is.
std::string to_postgres(std::string_view sql);

// A schema step (one or more CREATE/ALTER statements) for PostgreSQL:
// INTEGER is BIGINT, REAL is DOUBLE PRECISION, BLOB is BYTEA, and a column
// `id INTEGER PRIMARY KEY` is an identity column (numbered by the database
// as SQLite numbers its rowid). SQLite's product search index (an FTS5 table
// with its triggers) is left out: on PostgreSQL the catalog is searched
// without it.
std::string postgres_ddl(std::string_view ddl);

// The functions the shop's SQL uses that PostgreSQL lacks or defines
// otherwise, with SQLite's meaning: fold_digits(text), the two-argument
// max/min, round() of a double halving away from zero, json_each(text) of a
// list of ids, and the NOCASE collation. Run at every schema set-up.
std::string postgres_functions();

}  // namespace kavelo::server::store
