// The shop's tables in a PostgreSQL database, from the same numbered steps
// as an SQLite file (db.cpp), each translated by store/dialect.h.
#pragma once

#include <cstdint>

namespace kavelo::server {
class Conn;
}

namespace kavelo::server::store {

// Sets up an empty database, or brings one of an older version up to
// `count` steps; the version is kept in the table schema_version. Several
// server processes starting at once take turns (an advisory lock), so the
// steps run once.
void ensure_postgres_schema(Conn& c, const char* const* steps, std::int64_t count);

}  // namespace kavelo::server::store
