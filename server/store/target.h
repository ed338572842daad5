// Which database a --db text names: an SQLite file (a path, or "sqlite:PATH")
// or a PostgreSQL database (a libpq connection URI).
#pragma once

#include <string>
#include <string_view>

namespace kavelo::server::store {

enum class Engine { sqlite, postgres };

// True for "postgresql://..." and "postgres://..." (libpq's two URI schemes).
bool is_postgres_uri(std::string_view text);

// What the server opens for a --db text: the file path with "sqlite:" taken
// off, or the URI unchanged. Throws std::invalid_argument with a message for
// the user when the text names another scheme ("mysql://...", "http://...")
// or nothing at all.
std::string normalize_db_target(std::string_view text);

// The database a PostgreSQL address names (its dbname, else the user's
// name, as libpq reads it), for naming things beside it; "postgres" when
// the address names none.
std::string postgres_database_name(const std::string& uri);

inline Engine engine_of(std::string_view target) {
  return is_postgres_uri(target) ? Engine::postgres : Engine::sqlite;
}

}  // namespace kavelo::server::store
