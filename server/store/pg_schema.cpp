#include "store/pg_schema.h"

#include "store/db.h"
#include "store/dialect.h"

namespace kavelo::server::store {

void ensure_postgres_schema(Conn& c, const char* const* steps, std::int64_t count) {
  // READ COMMITTED: after the lock, the version read is the one the process
  // before us left.
  c.exec("BEGIN");
  try {
    c.exec("SELECT pg_advisory_xact_lock(5383761104)");
    c.exec("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)");
    const std::int64_t version = c.scalar_int("SELECT MAX(version) FROM schema_version", 0);
    if (version < count) {
      c.exec(postgres_functions());
      for (std::int64_t v = version; v < count; ++v)
        if (*steps[v]) c.exec(postgres_ddl(steps[v]));
      c.exec("DELETE FROM schema_version");
      c.exec("INSERT INTO schema_version(version) VALUES (" + std::to_string(count) + ")");
    }
    // The product search's trigram indexes (pg_trgm, which ships with
    // PostgreSQL), on the texts the search compares. Without the extension
    // (not installed, or no right to add it) the search reads every product.
    c.exec("SAVEPOINT search_index");
    try {
      c.exec(
          "CREATE EXTENSION IF NOT EXISTS pg_trgm;"
          "CREATE INDEX IF NOT EXISTS products_name_trgm ON products USING gin (fold_digits(name) gin_trgm_ops);"
          "CREATE INDEX IF NOT EXISTS products_name_en_trgm ON products USING gin (fold_digits(name_en) gin_trgm_ops);"
          "CREATE INDEX IF NOT EXISTS products_sku_trgm ON products USING gin (fold_digits(sku) gin_trgm_ops);"
          "CREATE INDEX IF NOT EXISTS variants_barcode_trgm ON variants USING gin (fold_digits(barcode) gin_trgm_ops)");
      c.exec("RELEASE SAVEPOINT search_index");
    } catch (const DbError&) {
      c.exec("ROLLBACK TO SAVEPOINT search_index");
    }
    c.exec("COMMIT");
  } catch (...) {
    try {
      c.exec("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
}

}  // namespace kavelo::server::store
