#include "store/db.h"
#include "base/util.h"


#include <libpq-fe.h>
#include <sqlite3.h>

#include <iterator>

#include "store/pg_schema.h"

namespace kavelo::server {

bool DbError::busy() const {
  int primary = code_ & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool DbError::constraint() const { return (code_ & 0xff) == SQLITE_CONSTRAINT; }

// ---------------------------------------------------------------- Conn

Conn::Conn(const std::string& path, std::mutex* write_mu) : write_mu_(write_mu) {
  if (store::is_postgres_uri(path)) {
    pg_ = std::make_unique<store::PgConn>(path);
    return;
  }
  int rc = sqlite3_open_v2(path.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    throw DbError(rc, "cannot open database " + path + ": " + msg);
  }
  sqlite3_extended_result_codes(db_, 1);
  // No writable schema, no corruption through SQL. The schema itself is
  // trusted: it is only ever this server's own (a restore takes nothing else,
  // see backup.cpp, which reads an uploaded file untrusted), and the product
  // search index is kept by triggers that write to an FTS5 table, which an
  // untrusted schema may not do.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_busy_timeout(db_, 10000);
  exec("PRAGMA journal_mode=WAL");
  // FULL: a commit returns only once the write-ahead log is on the disk, so a
  // sale the till was told about survives a power cut, not only a crash.
  exec("PRAGMA synchronous=FULL");
  exec("PRAGMA foreign_keys=ON");
  // No memory-mapped reads: in WAL mode every commit of another connection
  // makes each connection drop its whole mapping at its next read, and the
  // pages it then touches are faulted in again one by one; with sales
  // committing all the time that cost the mixed counter load nearly a third of its
  // time. Pages are read into the connection's own cache instead, large
  // enough for a search's walk over the index and the products to stay in it
  // between requests while nothing is written.
  exec("PRAGMA mmap_size=0");
  exec("PRAGMA cache_size=-8192");
  // fold_digits(text) for the searches (see util.h).
  sqlite3_create_function(
      db_, "fold_digits", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
      [](sqlite3_context* ctx, int, sqlite3_value** argv) {
        if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
          sqlite3_result_null(ctx);
          return;
        }
        const bool is_text = sqlite3_value_type(argv[0]) == SQLITE_TEXT;
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
        const int n = sqlite3_value_bytes(argv[0]);
        const std::string_view view(text ? text : "", static_cast<std::size_t>(n));
        // Most names and codes hold no Bengali digit: they are their own
        // folding, handed back without a copy of our own (a search calls
        // this for every row it looks at).
        if (is_text && !has_bengali_digit(view)) {
          sqlite3_result_value(ctx, argv[0]);
          return;
        }
        const std::string folded = fold_digits(view);
        sqlite3_result_text(ctx, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
      },
      nullptr, nullptr);
}

Conn::~Conn() {
  for (auto& [sql, c] : cache_) sqlite3_finalize(c.st);
  if (db_) sqlite3_close_v2(db_);
}

void Conn::fail(int rc, std::string_view what) const {
  throw DbError(rc, std::string(what) + ": " + sqlite3_errmsg(db_));
}

void Conn::exec(std::string_view sql) {
  if (pg_) return pg_->exec(sql);
  std::string s(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw DbError(rc, "sql failed: " + msg);
  }
}

std::unique_lock<std::mutex> Conn::write_turn() {
  return write_mu_ ? std::unique_lock<std::mutex>(*write_mu_) : std::unique_lock<std::mutex>();
}

std::int64_t Conn::last_insert_id() const { return pg_ ? pg_->last_insert_id() : sqlite3_last_insert_rowid(db_); }
int Conn::changes() const { return pg_ ? pg_->changes() : sqlite3_changes(db_); }

std::int64_t Conn::scalar_int(std::string_view sql, std::int64_t dflt) {
  Stmt st(*this, sql);
  if (st.step() && !st.is_null(0)) return st.i64(0);
  return dflt;
}

bool Conn::has_table(std::string_view name) {
  Stmt st(*this, pg_ ? "SELECT 1 FROM information_schema.tables WHERE table_schema = current_schema() AND table_name = ?"
                     : "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  st.with(name);
  return st.step();
}

bool Conn::has_column(std::string_view table, std::string_view column) {
  Stmt st(*this, pg_ ? "SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema()"
                       " AND table_name = ? AND column_name = ?"
                     : "SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
  st.with(table, column);
  return st.step();
}

sqlite3_stmt* Conn::acquire(std::string_view sql, bool& owned) {
  std::string key(sql);
  auto it = cache_.find(key);
  if (it != cache_.end() && !it->second.in_use) {
    it->second.in_use = true;
    owned = false;
    return it->second.st;
  }
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v3(db_, key.data(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &st,
                              nullptr);
  if (rc != SQLITE_OK) fail(rc, "prepare failed");
  if (it == cache_.end()) {
    cache_.emplace(std::move(key), Cached{st, true});
    owned = false;
  } else {
    owned = true;  // the cached copy is busy (nested use of the same SQL)
  }
  return st;
}

void Conn::release(sqlite3_stmt* st, bool owned) {
  if (owned) {
    sqlite3_finalize(st);
    return;
  }
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  for (auto& [sql, c] : cache_)
    if (c.st == st) {
      c.in_use = false;
      break;
    }
}

// ---------------------------------------------------------------- Stmt

Stmt::Stmt(Conn& conn, std::string_view sql) : conn_(conn) {
  if (conn.pg_)
    pgp_ = &conn.pg_->prepare(sql);
  else
    st_ = conn.acquire(sql, owned_);
}

Stmt::~Stmt() {
  if (pgp_) {
    if (res_) PQclear(res_);
    return;
  }
  conn_.release(st_, owned_);
}

void Stmt::set_param(int idx, bool null, std::string value) {
  if (idx < 1 || static_cast<std::size_t>(idx) > pgp_->param_types.size())
    throw DbError(25 /* SQLITE_RANGE */, "bind failed: no parameter " + std::to_string(idx));
  if (params_.size() < pgp_->param_types.size()) params_.resize(pgp_->param_types.size());
  params_[static_cast<std::size_t>(idx - 1)] = store::PgParam{null, std::move(value)};
}

Stmt& Stmt::bind_blob(int idx, std::string_view v) {
  if (pgp_) {
    set_param(idx, false, std::string(v));
    return *this;
  }
  int rc = sqlite3_bind_blob64(st_, idx, v.data(), v.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) conn_.fail(rc, "bind failed");
  return *this;
}

Stmt& Stmt::bind(int idx, std::int64_t v) {
  if (pgp_) {
    set_param(idx, false, std::to_string(v));
    return *this;
  }
  int rc = sqlite3_bind_int64(st_, idx, v);
  if (rc != SQLITE_OK) conn_.fail(rc, "bind failed");
  return *this;
}

Stmt& Stmt::bind(int idx, double v) {
  if (pgp_) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    set_param(idx, false, buf);
    return *this;
  }
  int rc = sqlite3_bind_double(st_, idx, v);
  if (rc != SQLITE_OK) conn_.fail(rc, "bind failed");
  return *this;
}

Stmt& Stmt::bind(int idx, std::string_view v) {
  if (pgp_) {
    set_param(idx, false, std::string(v));
    return *this;
  }
  int rc = sqlite3_bind_text64(st_, idx, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) conn_.fail(rc, "bind failed");
  return *this;
}

Stmt& Stmt::bind(int idx, std::nullptr_t) {
  if (pgp_) {
    set_param(idx, true, {});
    return *this;
  }
  int rc = sqlite3_bind_null(st_, idx);
  if (rc != SQLITE_OK) conn_.fail(rc, "bind failed");
  return *this;
}

bool Stmt::step() {
  if (done_) return false;
  if (pgp_) {
    if (!res_) res_ = conn_.pg_->run(*pgp_, params_);
    if (++row_ < PQntuples(res_)) return true;
    done_ = true;
    return false;
  }
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  done_ = true;
  if (rc == SQLITE_DONE) return false;
  conn_.fail(rc, "step failed");
}

void Stmt::run() {
  while (step()) {
  }
}

const char* Stmt::pg_value(int col) const {
  if (!res_ || row_ < 0 || row_ >= PQntuples(res_) || col < 0 || col >= PQnfields(res_)) return nullptr;
  if (PQgetisnull(res_, row_, col)) return nullptr;
  return PQgetvalue(res_, row_, col);
}

bool Stmt::is_null(int col) const {
  if (pgp_) return pg_value(col) == nullptr;
  return sqlite3_column_type(st_, col) == SQLITE_NULL;
}
std::int64_t Stmt::i64(int col) const { return pgp_ ? store::pg_int(pg_value(col)) : sqlite3_column_int64(st_, col); }
double Stmt::dbl(int col) const { return pgp_ ? store::pg_double(pg_value(col)) : sqlite3_column_double(st_, col); }
std::string Stmt::text(int col) const {
  if (pgp_) {
    const char* v = pg_value(col);
    if (!v) return {};
    if (PQftype(res_, col) == 17) {  // bytea: the bytes themselves
      std::size_t n = 0;
      unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(v), &n);
      if (!bytes) throw DbError(7 /* SQLITE_NOMEM */, "bytes could not be read");
      std::string out(reinterpret_cast<const char*>(bytes), n);
      PQfreemem(bytes);
      return out;
    }
    return std::string(v, static_cast<std::size_t>(PQgetlength(res_, row_, col)));
  }
  const unsigned char* p = sqlite3_column_text(st_, col);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st_, col)));
}

// ---------------------------------------------------------------- Tx

Tx::Tx(Conn& c, bool write) : c_(c) {
  if (write) turn_ = c_.write_turn();
  if (c_.pg())
    // Writers are serializable (a conflict with another process is retried
    // as a whole request, see shop_server.cpp); readers see one snapshot.
    c_.exec(write ? "BEGIN ISOLATION LEVEL SERIALIZABLE" : "BEGIN ISOLATION LEVEL REPEATABLE READ");
  else
    c_.exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
  open_ = true;
}

Tx::~Tx() {
  if (open_) {
    try {
      c_.exec("ROLLBACK");
    } catch (...) {
    }
  }
}

void Tx::commit() {
  c_.exec("COMMIT");
  open_ = false;
}

// ---------------------------------------------------------------- Db

Db::Db(std::string path, SchemaHooks hooks) : path_(std::move(path)) {
  auto c = std::make_unique<Conn>(path_, &write_mu_);
  // A shop file made by an older version is kept as it was before it changes.
  std::int64_t version = c->pg() ? 0 : c->scalar_int("PRAGMA user_version");
  if (version > 0 && version < schema_version() && hooks.before_upgrade) hooks.before_upgrade(*c, path_);
  ensure_schema(*c, hooks);
  idle_.push_back(std::move(c));
}

Db::~Db() = default;

Db::Lease::~Lease() {
  if (c_ && db_) db_->give_back(std::move(c_));
}

Db::Lease Db::acquire() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(c));
    }
  }
  return Lease(*this, std::make_unique<Conn>(path_, &write_mu_));
}

void Db::give_back(std::unique_ptr<Conn> c) {
  if (!c->usable()) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (idle_.size() < 32) idle_.push_back(std::move(c));
}

// ---------------------------------------------------------------- schema

static const char* SCHEMA_V1 = R"SQL(
CREATE TABLE IF NOT EXISTS shops (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  name_en TEXT NOT NULL DEFAULT '',
  name_key TEXT NOT NULL DEFAULT '',
  name_en_key TEXT NOT NULL DEFAULT '',
  mobile TEXT NOT NULL DEFAULT '',
  address TEXT NOT NULL DEFAULT '',
  category TEXT NOT NULL DEFAULT '',
  header_note TEXT NOT NULL DEFAULT '',
  receipt_note TEXT NOT NULL DEFAULT '',
  show_logo INTEGER NOT NULL DEFAULT 1,
  show_address INTEGER NOT NULL DEFAULT 1,
  show_mobile INTEGER NOT NULL DEFAULT 1,
  print_footer TEXT,
  warranty_enabled INTEGER NOT NULL DEFAULT 1,
  restaurant_enabled INTEGER NOT NULL DEFAULT 0,
  restaurant_tables TEXT NOT NULL DEFAULT '[]',
  qr_order INTEGER NOT NULL DEFAULT 0,
  qr_auto_kot INTEGER NOT NULL DEFAULT 0,
  payment_methods TEXT NOT NULL DEFAULT '["নগদ","বিকাশ"]',
  tax_config TEXT NOT NULL DEFAULT '{}',
  points_config TEXT NOT NULL DEFAULT '{}',
  created_ts INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS shops_name_key ON shops(name_key);
CREATE INDEX IF NOT EXISTS shops_name_en_key ON shops(name_en_key);
CREATE INDEX IF NOT EXISTS shops_mobile ON shops(mobile);

CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  name TEXT NOT NULL,
  mobile TEXT NOT NULL DEFAULT '',
  designation TEXT NOT NULL DEFAULT '',
  role TEXT NOT NULL,
  permissions TEXT NOT NULL DEFAULT '[]',
  pin_salt TEXT NOT NULL,
  pin_hash TEXT NOT NULL,
  pin_iter INTEGER NOT NULL,
  is_active INTEGER NOT NULL DEFAULT 1,
  salary REAL,
  created_ts INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS users_shop ON users(shop_id);

CREATE TABLE IF NOT EXISTS sessions (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id),
  token_hash TEXT NOT NULL UNIQUE,
  device_name TEXT NOT NULL DEFAULT '',
  created_ts INTEGER NOT NULL,
  last_seen_ts INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS products (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  name TEXT NOT NULL,
  name_en TEXT NOT NULL DEFAULT '',
  sku TEXT NOT NULL DEFAULT '',
  category TEXT NOT NULL DEFAULT 'No Category',
  purchase_price REAL NOT NULL DEFAULT 0,
  sale_price REAL NOT NULL DEFAULT 0,
  stock REAL NOT NULL DEFAULT 0,
  low_stock_threshold REAL NOT NULL DEFAULT 5,
  expiry_date TEXT NOT NULL DEFAULT '',
  warranty_months INTEGER NOT NULL DEFAULT 0,
  image_url TEXT NOT NULL DEFAULT '',
  deleted INTEGER NOT NULL DEFAULT 0,
  created_ts INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS products_shop ON products(shop_id, deleted, id);
CREATE INDEX IF NOT EXISTS products_sku ON products(shop_id, sku);
CREATE INDEX IF NOT EXISTS products_category ON products(shop_id, deleted, category);

CREATE TABLE IF NOT EXISTS variants (
  id INTEGER PRIMARY KEY,
  product_id INTEGER NOT NULL REFERENCES products(id),
  name TEXT NOT NULL,
  barcode TEXT NOT NULL DEFAULT '',
  purchase_price REAL NOT NULL DEFAULT 0,
  sell_price REAL NOT NULL DEFAULT 0,
  stock REAL NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX IF NOT EXISTS variants_product ON variants(product_id);
CREATE INDEX IF NOT EXISTS variants_barcode ON variants(barcode);

CREATE TABLE IF NOT EXISTS recipes (
  product_id INTEGER NOT NULL REFERENCES products(id),
  ingredient_id INTEGER NOT NULL REFERENCES products(id),
  qty REAL NOT NULL,
  PRIMARY KEY (product_id, ingredient_id)
);

CREATE TABLE IF NOT EXISTS customers (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  name TEXT NOT NULL,
  mobile TEXT NOT NULL DEFAULT '',
  address TEXT NOT NULL DEFAULT '',
  balance REAL NOT NULL DEFAULT 0,
  points_balance INTEGER NOT NULL DEFAULT 0,
  is_archived INTEGER NOT NULL DEFAULT 0,
  created_ts INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS customers_shop ON customers(shop_id, is_archived);

CREATE TABLE IF NOT EXISTS tickets (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  user_id INTEGER,
  name TEXT NOT NULL DEFAULT '',
  token_no INTEGER NOT NULL,
  table_no TEXT NOT NULL DEFAULT '',
  order_type TEXT NOT NULL DEFAULT 'takeaway',
  source TEXT NOT NULL DEFAULT 'pos',
  waiter_name TEXT NOT NULL DEFAULT '',
  cart TEXT NOT NULL DEFAULT '{"items":[]}',
  item_count INTEGER NOT NULL DEFAULT 0,
  total REAL NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'open',
  kitchen_done INTEGER NOT NULL DEFAULT 0,
  created_ts INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  sale_id INTEGER
);
CREATE INDEX IF NOT EXISTS tickets_open ON tickets(shop_id, status, created_ts);

CREATE TABLE IF NOT EXISTS token_counters (
  shop_id INTEGER NOT NULL,
  day TEXT NOT NULL,
  last INTEGER NOT NULL,
  PRIMARY KEY (shop_id, day)
);

CREATE TABLE IF NOT EXISTS sales (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  user_id INTEGER,
  customer_id INTEGER,
  sale_ts INTEGER NOT NULL,
  sale_date TEXT NOT NULL,
  subtotal REAL NOT NULL,
  discount REAL NOT NULL,
  tax_amount REAL NOT NULL,
  points_used INTEGER NOT NULL DEFAULT 0,
  points_value REAL NOT NULL DEFAULT 0,
  points_earned INTEGER NOT NULL DEFAULT 0,
  points_balance INTEGER,
  total REAL NOT NULL,
  paid REAL NOT NULL,
  tendered REAL,
  due REAL NOT NULL,
  payment_method TEXT NOT NULL DEFAULT '',
  order_type TEXT NOT NULL DEFAULT 'retail',
  table_no TEXT NOT NULL DEFAULT '',
  token_no INTEGER,
  ticket_id INTEGER,
  seller_name TEXT NOT NULL DEFAULT '',
  customer_name TEXT NOT NULL DEFAULT '',
  customer_mobile TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS sales_date ON sales(shop_id, sale_date);
CREATE INDEX IF NOT EXISTS sales_customer ON sales(customer_id);

CREATE TABLE IF NOT EXISTS sale_items (
  id INTEGER PRIMARY KEY,
  sale_id INTEGER NOT NULL REFERENCES sales(id),
  product_id INTEGER,
  variant_id INTEGER,
  manual INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL,
  variant_name TEXT NOT NULL DEFAULT '',
  qty REAL NOT NULL,
  price REAL NOT NULL,
  line_total REAL NOT NULL,
  warranty_months INTEGER NOT NULL DEFAULT 0,
  returned_qty REAL NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS sale_items_sale ON sale_items(sale_id);

CREATE TABLE IF NOT EXISTS alerts (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  ticket_id INTEGER,
  message TEXT NOT NULL,
  table_no TEXT NOT NULL DEFAULT '',
  created_ts INTEGER NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS alerts_shop ON alerts(shop_id, id);

CREATE TABLE IF NOT EXISTS alert_reads (
  alert_id INTEGER NOT NULL REFERENCES alerts(id),
  user_id INTEGER NOT NULL,
  PRIMARY KEY (alert_id, user_id)
);
)SQL";

// Version 2: a sale remembers the counter's request id (unique per shop) and
// a fingerprint of the payload it came with, so that a repeated request is
// answered with the sale it already made.
static const char* SCHEMA_V2 = R"SQL(
ALTER TABLE sales ADD COLUMN request_id TEXT;
ALTER TABLE sales ADD COLUMN request_hash TEXT;
CREATE UNIQUE INDEX IF NOT EXISTS sales_request ON sales(shop_id, request_id) WHERE request_id IS NOT NULL;
)SQL";

// Version 3: due payments collected from customers. Each keeps who took it,
// the method, the customer's balance right after it and, like a sale, the
// client's request id (unique per shop) with the payload's fingerprint, so
// that a retried payment is booked once.
static const char* SCHEMA_V3 = R"SQL(
CREATE TABLE IF NOT EXISTS customer_payments (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  customer_id INTEGER NOT NULL REFERENCES customers(id),
  user_id INTEGER,
  by_name TEXT NOT NULL DEFAULT '',
  paid_ts INTEGER NOT NULL,
  payment_date TEXT NOT NULL,
  amount REAL NOT NULL,
  method TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  balance_after REAL NOT NULL,
  request_id TEXT,
  request_hash TEXT
);
CREATE INDEX IF NOT EXISTS customer_payments_customer ON customer_payments(customer_id, id);
CREATE INDEX IF NOT EXISTS customer_payments_day ON customer_payments(shop_id, payment_date);
CREATE UNIQUE INDEX IF NOT EXISTS customer_payments_request ON customer_payments(shop_id, request_id)
  WHERE request_id IS NOT NULL;
)SQL";

// Later versions, one per area of the shop as they were first built. A
// version, once in a shop's file, is never edited again (the empty ones
// included: a file at a later version would never run them); a new table or
// a change to one is a new version at the end of the list.
// Version 4 (catalog): wastage entries, each lowering a product's or a
// variant's stock, with what it cost the shop; and the client's request id
// with the payload's fingerprint on wastage, new products and new variants,
// so that a save sent twice books once.
static const char* SCHEMA_V4 = R"SQL(
CREATE TABLE IF NOT EXISTS wastage (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  product_id INTEGER NOT NULL REFERENCES products(id),
  variant_id INTEGER,
  product_name TEXT NOT NULL,
  qty REAL NOT NULL,
  cost_price REAL NOT NULL,
  loss REAL NOT NULL,
  reason TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  waste_date TEXT NOT NULL,
  user_id INTEGER,
  by_name TEXT NOT NULL DEFAULT '',
  created_ts INTEGER NOT NULL,
  request_id TEXT,
  request_hash TEXT
);
CREATE INDEX IF NOT EXISTS wastage_day ON wastage(shop_id, waste_date, id);
CREATE UNIQUE INDEX IF NOT EXISTS wastage_request ON wastage(shop_id, request_id) WHERE request_id IS NOT NULL;
ALTER TABLE products ADD COLUMN request_id TEXT;
ALTER TABLE products ADD COLUMN request_hash TEXT;
CREATE UNIQUE INDEX IF NOT EXISTS products_request ON products(shop_id, request_id) WHERE request_id IS NOT NULL;
ALTER TABLE variants ADD COLUMN request_id TEXT;
ALTER TABLE variants ADD COLUMN request_hash TEXT;
CREATE UNIQUE INDEX IF NOT EXISTS variants_request ON variants(product_id, request_id) WHERE request_id IS NOT NULL;
)SQL";
// Version 5 (sales history): what happens to a sale after the counter.
// sale_payments and refunds have the shape of every money table (amount,
// method, payment_date yyyy-MM-dd, paid_ts, request id); a refund's `amount`
// is the cash handed back, `due_adjusted` what it took off the sale's due and
// `total` the two together. refund_items holds the quantities each refund
// took back; sale_edits records the owner's corrections.
static const char* SCHEMA_V5 = R"SQL(
CREATE TABLE IF NOT EXISTS sale_payments (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  sale_id INTEGER REFERENCES sales(id),
  customer_id INTEGER NOT NULL REFERENCES customers(id),
  user_id INTEGER,
  by_name TEXT NOT NULL DEFAULT '',
  paid_ts INTEGER NOT NULL,
  payment_date TEXT NOT NULL,
  amount REAL NOT NULL,
  method TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  balance_after REAL NOT NULL,
  request_id TEXT,
  request_hash TEXT
);
CREATE INDEX IF NOT EXISTS sale_payments_sale ON sale_payments(sale_id, id);
CREATE INDEX IF NOT EXISTS sale_payments_day ON sale_payments(shop_id, payment_date);
CREATE UNIQUE INDEX IF NOT EXISTS sale_payments_request ON sale_payments(shop_id, request_id)
  WHERE request_id IS NOT NULL;

CREATE TABLE IF NOT EXISTS refunds (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  sale_id INTEGER NOT NULL REFERENCES sales(id),
  customer_id INTEGER,
  user_id INTEGER,
  by_name TEXT NOT NULL DEFAULT '',
  paid_ts INTEGER NOT NULL,
  payment_date TEXT NOT NULL,
  refund_date TEXT NOT NULL,
  total REAL NOT NULL,
  due_adjusted REAL NOT NULL DEFAULT 0,
  amount REAL NOT NULL,
  method TEXT NOT NULL DEFAULT 'নগদ',
  reason TEXT NOT NULL DEFAULT '',
  request_id TEXT,
  request_hash TEXT
);
CREATE INDEX IF NOT EXISTS refunds_sale ON refunds(sale_id, id);
CREATE INDEX IF NOT EXISTS refunds_day ON refunds(shop_id, payment_date);
CREATE UNIQUE INDEX IF NOT EXISTS refunds_request ON refunds(shop_id, request_id) WHERE request_id IS NOT NULL;

CREATE TABLE IF NOT EXISTS refund_items (
  refund_id INTEGER NOT NULL REFERENCES refunds(id),
  sale_item_id INTEGER NOT NULL,
  qty REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS refund_items_refund ON refund_items(refund_id);

CREATE TABLE IF NOT EXISTS sale_edits (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  sale_id INTEGER NOT NULL REFERENCES sales(id),
  user_id INTEGER,
  by_name TEXT NOT NULL DEFAULT '',
  edited_ts INTEGER NOT NULL,
  old_total REAL NOT NULL,
  new_total REAL NOT NULL,
  old_due REAL NOT NULL,
  new_due REAL NOT NULL,
  excess REAL NOT NULL DEFAULT 0,
  request_id TEXT,
  request_hash TEXT
);
CREATE UNIQUE INDEX IF NOT EXISTS sale_edits_request ON sale_edits(shop_id, request_id) WHERE request_id IS NOT NULL;
)SQL";
static const char* SCHEMA_V6 = "";   // purchases, suppliers
// Version 7: the cashbox day book. Manual deposits and withdrawals
// (cashbox_entries) and expenses have the shape of every money table
// (amount, method, payment_date, paid_ts, request id); cashbox_days holds a
// day's close: what was counted, by notes or as one sum, and against what.
static const char* SCHEMA_V7 = R"SQL(
CREATE TABLE IF NOT EXISTS cashbox_entries (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  user_id INTEGER,
  by_name TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL CHECK (kind IN ('in', 'out')),
  category TEXT NOT NULL DEFAULT '',
  amount REAL NOT NULL,
  method TEXT NOT NULL DEFAULT 'নগদ',
  note TEXT NOT NULL DEFAULT '',
  payment_date TEXT NOT NULL,
  paid_ts INTEGER NOT NULL,
  request_id TEXT,
  request_hash TEXT
);
CREATE INDEX IF NOT EXISTS cashbox_entries_day ON cashbox_entries(shop_id, payment_date);
CREATE UNIQUE INDEX IF NOT EXISTS cashbox_entries_request ON cashbox_entries(shop_id, request_id)
  WHERE request_id IS NOT NULL;

CREATE TABLE IF NOT EXISTS expenses (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  user_id INTEGER,
  by_name TEXT NOT NULL DEFAULT '',
  category TEXT NOT NULL,
  amount REAL NOT NULL,
  method TEXT NOT NULL DEFAULT 'নগদ',
  note TEXT NOT NULL DEFAULT '',
  payment_date TEXT NOT NULL,
  paid_ts INTEGER NOT NULL,
  request_id TEXT,
  request_hash TEXT
);
CREATE INDEX IF NOT EXISTS expenses_day ON expenses(shop_id, payment_date);
CREATE UNIQUE INDEX IF NOT EXISTS expenses_request ON expenses(shop_id, request_id) WHERE request_id IS NOT NULL;

CREATE TABLE IF NOT EXISTS cashbox_days (
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  day TEXT NOT NULL,
  closed INTEGER NOT NULL DEFAULT 0,
  counted REAL,
  expected REAL,
  difference REAL,
  denominations TEXT,
  closed_by INTEGER,
  closed_by_name TEXT NOT NULL DEFAULT '',
  closed_at TEXT NOT NULL DEFAULT '',
  closed_ts INTEGER,
  request_id TEXT,
  request_hash TEXT,
  PRIMARY KEY (shop_id, day)
);
)SQL";
// Version 8, restaurant: table bookings. A booking is created once and then
// only changes state; the client's request id (unique per shop) with the
// payload's fingerprint keeps a retried save from booking the table twice.
static const char* SCHEMA_V8 = R"SQL(
CREATE TABLE IF NOT EXISTS reservations (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  user_id INTEGER,
  table_no TEXT NOT NULL,
  customer_name TEXT NOT NULL,
  mobile TEXT,
  guests INTEGER NOT NULL DEFAULT 1,
  reserve_date TEXT NOT NULL,
  reserve_time TEXT,
  note TEXT,
  status TEXT NOT NULL DEFAULT 'booked',
  created_ts INTEGER NOT NULL,
  updated_ts INTEGER NOT NULL,
  request_id TEXT,
  request_hash TEXT
);
CREATE INDEX IF NOT EXISTS reservations_day ON reservations(shop_id, reserve_date, status);
CREATE UNIQUE INDEX IF NOT EXISTS reservations_request ON reservations(shop_id, request_id)
  WHERE request_id IS NOT NULL;
)SQL";
// Version 9, staff and shop settings: salary payments (the shape of every
// money table, with the client's request id so that a payment sent twice is
// booked once), attendance shifts (recorded by the phone app, read here), and
// the shop's logo.
static const char* SCHEMA_V9 = R"SQL(
CREATE TABLE IF NOT EXISTS salary_payments (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  staff_id INTEGER NOT NULL REFERENCES users(id),
  user_id INTEGER,
  by_name TEXT NOT NULL DEFAULT '',
  amount REAL NOT NULL,
  method TEXT NOT NULL DEFAULT 'নগদ',
  note TEXT NOT NULL DEFAULT '',
  payment_date TEXT NOT NULL,
  paid_ts INTEGER NOT NULL,
  request_id TEXT,
  request_hash TEXT
);
CREATE INDEX IF NOT EXISTS salary_payments_staff ON salary_payments(staff_id, payment_date);
CREATE INDEX IF NOT EXISTS salary_payments_day ON salary_payments(shop_id, payment_date);
CREATE UNIQUE INDEX IF NOT EXISTS salary_payments_request ON salary_payments(shop_id, request_id)
  WHERE request_id IS NOT NULL;

CREATE TABLE IF NOT EXISTS attendance (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  user_id INTEGER NOT NULL REFERENCES users(id),
  check_in TEXT NOT NULL,
  check_out TEXT NOT NULL DEFAULT '',
  in_lat REAL,
  in_lng REAL,
  out_lat REAL,
  out_lng REAL
);
CREATE INDEX IF NOT EXISTS attendance_user ON attendance(user_id, check_in);

CREATE TABLE IF NOT EXISTS shop_logos (
  shop_id INTEGER PRIMARY KEY REFERENCES shops(id),
  content_type TEXT NOT NULL,
  image BLOB NOT NULL,
  updated_ts INTEGER NOT NULL
);
)SQL";
static const char* SCHEMA_V10 = "";  // installments, warranties
static const char* SCHEMA_V11 = "";  // reports, notifications
// Version 12, the shop's account: the receipt format and template kept for
// the server's own documents, a pending request to delete the account, the
// QR menu's offers, and print bridges (each with only the hash of its token).
static const char* SCHEMA_V12 = R"SQL(
ALTER TABLE shops ADD COLUMN receipt_format TEXT NOT NULL DEFAULT 'thermal';
ALTER TABLE shops ADD COLUMN receipt_template INTEGER NOT NULL DEFAULT 1;
ALTER TABLE shops ADD COLUMN delete_requested_ts INTEGER;

CREATE TABLE IF NOT EXISTS menu_offers (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  title TEXT NOT NULL,
  subtitle TEXT NOT NULL DEFAULT '',
  price_text TEXT NOT NULL DEFAULT '',
  active INTEGER NOT NULL DEFAULT 1,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_ts INTEGER NOT NULL,
  updated_ts INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS menu_offers_shop ON menu_offers(shop_id, sort_order, id);

CREATE TABLE IF NOT EXISTS bridges (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  name TEXT NOT NULL,
  token_hash TEXT NOT NULL UNIQUE,
  created_ts INTEGER NOT NULL,
  last_seen_ts INTEGER,
  revoked INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS bridges_shop ON bridges(shop_id, revoked);
)SQL";

// Version 13 (purchases, suppliers): the shop's suppliers with what the shop
// owes each (`balance`), deliveries bought from them with their lines (each
// raising a product's or a variant's stock), and payments to suppliers in the
// shape of every money table (amount, method, payment_date yyyy-MM-dd,
// paid_ts), so the cashbox day book reads them. Purchases, payments and new
// suppliers keep the client's request id with the payload's fingerprint.
static const char* SCHEMA_V13 = R"SQL(
CREATE TABLE IF NOT EXISTS suppliers (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  name TEXT NOT NULL,
  mobile TEXT NOT NULL DEFAULT '',
  address TEXT NOT NULL DEFAULT '',
  balance REAL NOT NULL DEFAULT 0,
  created_ts INTEGER NOT NULL,
  request_id TEXT,
  request_hash TEXT
);
CREATE INDEX IF NOT EXISTS suppliers_shop ON suppliers(shop_id, name);
CREATE UNIQUE INDEX IF NOT EXISTS suppliers_request ON suppliers(shop_id, request_id) WHERE request_id IS NOT NULL;
CREATE TABLE IF NOT EXISTS purchases (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  supplier_id INTEGER NOT NULL REFERENCES suppliers(id),
  user_id INTEGER,
  buyer_name TEXT NOT NULL DEFAULT '',
  purchase_date TEXT NOT NULL,
  created_ts INTEGER NOT NULL,
  total REAL NOT NULL,
  paid REAL NOT NULL,
  due REAL NOT NULL,
  payment_method TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  request_id TEXT,
  request_hash TEXT
);
CREATE INDEX IF NOT EXISTS purchases_shop ON purchases(shop_id, id);
CREATE INDEX IF NOT EXISTS purchases_supplier ON purchases(supplier_id, id);
CREATE UNIQUE INDEX IF NOT EXISTS purchases_request ON purchases(shop_id, request_id) WHERE request_id IS NOT NULL;
CREATE TABLE IF NOT EXISTS purchase_items (
  id INTEGER PRIMARY KEY,
  purchase_id INTEGER NOT NULL REFERENCES purchases(id),
  product_id INTEGER NOT NULL REFERENCES products(id),
  variant_id INTEGER,
  product_name TEXT NOT NULL,
  qty REAL NOT NULL,
  cost_price REAL NOT NULL,
  line_total REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS purchase_items_purchase ON purchase_items(purchase_id, id);
CREATE TABLE IF NOT EXISTS supplier_payments (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  supplier_id INTEGER NOT NULL REFERENCES suppliers(id),
  user_id INTEGER,
  by_name TEXT NOT NULL DEFAULT '',
  paid_ts INTEGER NOT NULL,
  payment_date TEXT NOT NULL,
  amount REAL NOT NULL,
  method TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  balance_after REAL NOT NULL,
  request_id TEXT,
  request_hash TEXT
);
CREATE INDEX IF NOT EXISTS supplier_payments_supplier ON supplier_payments(supplier_id, id);
CREATE INDEX IF NOT EXISTS supplier_payments_day ON supplier_payments(shop_id, payment_date);
CREATE UNIQUE INDEX IF NOT EXISTS supplier_payments_request ON supplier_payments(shop_id, request_id)
  WHERE request_id IS NOT NULL;
)SQL";
// Version 14 (installments, warranties): installment plans with their
// schedule of entries and the payments taken on them (in the shape of every
// money table, so the cashbox day book reads them), and the claims made on
// sold items that carry a warranty. Plans and payments keep the client's
// request id with the payload's fingerprint, so that a retry books once.
static const char* SCHEMA_V14 = R"SQL(
CREATE TABLE IF NOT EXISTS installments (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  customer_id INTEGER NOT NULL REFERENCES customers(id),
  sale_id INTEGER,
  total REAL NOT NULL,
  start_date TEXT NOT NULL,
  interval_days INTEGER NOT NULL,
  installments_count INTEGER NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  user_id INTEGER,
  created_ts INTEGER NOT NULL,
  request_id TEXT,
  request_hash TEXT
);
CREATE INDEX IF NOT EXISTS installments_shop ON installments(shop_id, id);
CREATE INDEX IF NOT EXISTS installments_customer ON installments(customer_id);
CREATE UNIQUE INDEX IF NOT EXISTS installments_request ON installments(shop_id, request_id)
  WHERE request_id IS NOT NULL;

CREATE TABLE IF NOT EXISTS installment_entries (
  id INTEGER PRIMARY KEY,
  plan_id INTEGER NOT NULL REFERENCES installments(id),
  seq INTEGER NOT NULL,
  due_date TEXT NOT NULL,
  amount REAL NOT NULL,
  paid_amount REAL NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS installment_entries_plan ON installment_entries(plan_id, seq);

CREATE TABLE IF NOT EXISTS installment_payments (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  plan_id INTEGER NOT NULL REFERENCES installments(id),
  entry_id INTEGER NOT NULL REFERENCES installment_entries(id),
  customer_id INTEGER NOT NULL,
  user_id INTEGER,
  by_name TEXT NOT NULL DEFAULT '',
  paid_ts INTEGER NOT NULL,
  payment_date TEXT NOT NULL,
  amount REAL NOT NULL,
  method TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  request_id TEXT,
  request_hash TEXT
);
CREATE INDEX IF NOT EXISTS installment_payments_plan ON installment_payments(plan_id, id);
CREATE INDEX IF NOT EXISTS installment_payments_day ON installment_payments(shop_id, payment_date);
CREATE UNIQUE INDEX IF NOT EXISTS installment_payments_request ON installment_payments(shop_id, request_id)
  WHERE request_id IS NOT NULL;

CREATE TABLE IF NOT EXISTS warranty_claims (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  sale_item_id INTEGER NOT NULL REFERENCES sale_items(id),
  claim_date TEXT NOT NULL,
  status TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  user_id INTEGER,
  by_name TEXT NOT NULL DEFAULT '',
  created_ts INTEGER NOT NULL,
  updated_ts INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS warranty_claims_item ON warranty_claims(sale_item_id, id);
CREATE INDEX IF NOT EXISTS warranty_claims_shop ON warranty_claims(shop_id, id);
)SQL";
// Version 15 (reports, notifications): the figures of reports are computed
// from the shop's records and keep no table; notifications are computed from
// the shop's state too, and only who read which notice (by its key) is kept.
static const char* SCHEMA_V15 = R"SQL(
CREATE TABLE IF NOT EXISTS notification_reads (
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  user_id INTEGER NOT NULL,
  notice_key TEXT NOT NULL,
  read_ts INTEGER NOT NULL,
  PRIMARY KEY (user_id, notice_key)
);
)SQL";

// Version 16, product pictures: the bytes of each product's picture, served
// at the address kept in products.image_url.
static const char* SCHEMA_V16 = R"SQL(
CREATE TABLE IF NOT EXISTS product_images (
  product_id INTEGER PRIMARY KEY REFERENCES products(id),
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  content_type TEXT NOT NULL,
  image BLOB NOT NULL,
  updated_ts INTEGER NOT NULL
);

-- A catalog import's result under the client's request id: the same file sent
-- again after a lost reply answers with the first result instead of importing
-- it twice (rows without a code would be created twice).
CREATE TABLE IF NOT EXISTS catalog_imports (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  request_id TEXT NOT NULL,
  request_hash TEXT NOT NULL,
  result TEXT NOT NULL,
  created_ts INTEGER NOT NULL,
  UNIQUE (shop_id, request_id)
);
)SQL";

// Version 17, the ledger: every movement of money and points as journal
// rows. ledger_money holds signed cents on an account (a bill, a customer's
// carried due or advance, an installment entry, a supplier, the drawer) with
// the event that moved it, the method, the time, the day it belongs to and
// the request id; ledger_points holds points earned, spent and given back;
// ledger_stock holds stock movements. Files from before are brought into the
// journal right after the tables are made (see SchemaHooks).
static const char* SCHEMA_V17 = R"SQL(
CREATE TABLE IF NOT EXISTS ledger_money (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL,
  event TEXT NOT NULL,
  ref_id INTEGER,
  account TEXT NOT NULL,
  account_id INTEGER NOT NULL,
  kind TEXT NOT NULL DEFAULT '',
  cents INTEGER NOT NULL,
  method TEXT NOT NULL DEFAULT '',
  ts INTEGER NOT NULL,
  day TEXT NOT NULL,
  request_id TEXT
);
CREATE INDEX IF NOT EXISTS ledger_money_account ON ledger_money(account, account_id);
CREATE INDEX IF NOT EXISTS ledger_money_day ON ledger_money(shop_id, day, account);

CREATE TABLE IF NOT EXISTS ledger_points (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL,
  customer_id INTEGER NOT NULL,
  sale_id INTEGER,
  event TEXT NOT NULL,
  ref_id INTEGER,
  kind TEXT NOT NULL,
  points INTEGER NOT NULL,
  shortfall INTEGER NOT NULL DEFAULT 0,
  ts INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS ledger_points_customer ON ledger_points(customer_id);
CREATE INDEX IF NOT EXISTS ledger_points_sale ON ledger_points(sale_id);

CREATE TABLE IF NOT EXISTS ledger_stock (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL,
  product_id INTEGER NOT NULL,
  variant_id INTEGER NOT NULL DEFAULT 0,
  event TEXT NOT NULL,
  ref_id INTEGER,
  qty REAL NOT NULL,
  ts INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS ledger_stock_item ON ledger_stock(product_id, variant_id);
CREATE INDEX IF NOT EXISTS sales_customer_open ON sales(customer_id, sale_ts, id) WHERE due > 0;
)SQL";

// Version 18: the client's request id with the payload's fingerprint on new
// tickets, customers, menu offers, warranty claims and print bridges, so that
// a save sent again after a lost reply makes one row, not two.
static const char* SCHEMA_V18 = R"SQL(
ALTER TABLE tickets ADD COLUMN request_id TEXT;
ALTER TABLE tickets ADD COLUMN request_hash TEXT;
CREATE UNIQUE INDEX IF NOT EXISTS tickets_request ON tickets(shop_id, request_id) WHERE request_id IS NOT NULL;
ALTER TABLE customers ADD COLUMN request_id TEXT;
ALTER TABLE customers ADD COLUMN request_hash TEXT;
CREATE UNIQUE INDEX IF NOT EXISTS customers_request ON customers(shop_id, request_id) WHERE request_id IS NOT NULL;
ALTER TABLE menu_offers ADD COLUMN request_id TEXT;
ALTER TABLE menu_offers ADD COLUMN request_hash TEXT;
CREATE UNIQUE INDEX IF NOT EXISTS menu_offers_request ON menu_offers(shop_id, request_id)
  WHERE request_id IS NOT NULL;
ALTER TABLE warranty_claims ADD COLUMN request_id TEXT;
ALTER TABLE warranty_claims ADD COLUMN request_hash TEXT;
CREATE UNIQUE INDEX IF NOT EXISTS warranty_claims_request ON warranty_claims(shop_id, request_id)
  WHERE request_id IS NOT NULL;
ALTER TABLE bridges ADD COLUMN request_id TEXT;
ALTER TABLE bridges ADD COLUMN request_hash TEXT;
CREATE UNIQUE INDEX IF NOT EXISTS bridges_request ON bridges(shop_id, request_id) WHERE request_id IS NOT NULL;
)SQL";

// Version 19: stock counts (a counted or imported quantity replacing the
// books', with the difference and its reason), and the product search index:
// the name, English name, code and variant codes of each product in an FTS5
// table with the trigram tokenizer (any substring of three characters or
// more, Bengali included), kept by triggers on every write of the products
// and their variants. Version 23 builds it again in its present form and
// fills it from the products already there (this step filled it once).
static const char* SCHEMA_V19 = R"SQL(
CREATE VIRTUAL TABLE IF NOT EXISTS product_search USING fts5(name, name_en, sku, codes, tokenize = 'trigram');
CREATE TRIGGER IF NOT EXISTS product_search_add AFTER INSERT ON products BEGIN
  INSERT INTO product_search(rowid, name, name_en, sku, codes)
  VALUES (new.id, new.name, new.name_en, new.sku,
          COALESCE((SELECT group_concat(barcode, ' ') FROM variants WHERE product_id = new.id), ''));
END;
CREATE TRIGGER IF NOT EXISTS product_search_edit AFTER UPDATE OF name, name_en, sku ON products BEGIN
  UPDATE product_search SET name = new.name, name_en = new.name_en, sku = new.sku WHERE rowid = new.id;
END;
CREATE TRIGGER IF NOT EXISTS product_search_drop AFTER DELETE ON products BEGIN
  DELETE FROM product_search WHERE rowid = old.id;
END;
CREATE TRIGGER IF NOT EXISTS product_search_variant_add AFTER INSERT ON variants BEGIN
  UPDATE product_search SET codes = COALESCE((SELECT group_concat(barcode, ' ') FROM variants
                                              WHERE product_id = new.product_id), '')
  WHERE rowid = new.product_id;
END;
CREATE TRIGGER IF NOT EXISTS product_search_variant_edit AFTER UPDATE OF barcode, product_id ON variants BEGIN
  UPDATE product_search SET codes = COALESCE((SELECT group_concat(barcode, ' ') FROM variants
                                              WHERE product_id = old.product_id), '')
  WHERE rowid = old.product_id;
  UPDATE product_search SET codes = COALESCE((SELECT group_concat(barcode, ' ') FROM variants
                                              WHERE product_id = new.product_id), '')
  WHERE rowid = new.product_id;
END;
CREATE TRIGGER IF NOT EXISTS product_search_variant_drop AFTER DELETE ON variants BEGIN
  UPDATE product_search SET codes = COALESCE((SELECT group_concat(barcode, ' ') FROM variants
                                              WHERE product_id = old.product_id), '')
  WHERE rowid = old.product_id;
END;

CREATE TABLE IF NOT EXISTS stock_counts (
  id INTEGER PRIMARY KEY,
  shop_id INTEGER NOT NULL REFERENCES shops(id),
  product_id INTEGER NOT NULL REFERENCES products(id),
  variant_id INTEGER,
  product_name TEXT NOT NULL,
  old_qty REAL NOT NULL,
  new_qty REAL NOT NULL,
  diff REAL NOT NULL,
  reason TEXT NOT NULL,
  user_id INTEGER,
  by_name TEXT NOT NULL DEFAULT '',
  created_ts INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS stock_counts_shop ON stock_counts(shop_id, id);
CREATE INDEX IF NOT EXISTS stock_counts_product ON stock_counts(product_id, id);
)SQL";

// Version 20: the ledger keeps the drawer's own movements (expenses,
// salaries, deposits and withdrawals, purchases and supplier payments),
// what is owed to suppliers and every stock movement; a file from before is
// brought into the journal once the steps have run (see SchemaHooks).
static const char* SCHEMA_V20 = "";

// Version 21: each product's stock beside its low-stock level in one index,
// so that the dashboard's count reads the index, not every product's row.
static const char* SCHEMA_V21 = R"SQL(
CREATE INDEX IF NOT EXISTS products_stock_level ON products(shop_id, deleted, stock, low_stock_threshold);
)SQL";

// Version 22: the reports' stock value reads two narrow indexes (each
// product's figure and buying price, each active variant's) instead of
// every product's whole row.
static const char* SCHEMA_V22 = R"SQL(
CREATE INDEX IF NOT EXISTS products_stock_value ON products(shop_id, deleted, id, stock, purchase_price);
CREATE INDEX IF NOT EXISTS variants_active_stock ON variants(product_id, active, stock, purchase_price);
)SQL";

// Version 23: the product search in two parts. The names (Bengali and
// English) stay in the FTS5 trigram table; the codes (the product's and its
// variants') go into product_search_codes, every suffix of three characters
// or more of each code, with digits read as Latin ones and letters in lower
// case: a code holding the query is then one range of that table's key. The
// trigram index answered codes badly: generated codes share most of their
// trigrams ("000", the shop's prefix), so a code's walk ran through nearly
// every product.
// The suffixes (three characters or more) of the codes `c.code` of SOURCE,
// with the columns MORE after each.
#define CODE_SUFFIXES(MORE, SOURCE)                                                                  \
  "SELECT substr(c.code, j.key + 1)" MORE " FROM " SOURCE " c, json_each('[' || substr(replace(" \
  "hex(zeroblob(length(c.code))), '00', '0,'), 1, 2 * length(c.code) - 1) || ']') j"                 \
  " WHERE j.key <= length(c.code) - 3"
// Every code of product X, after one of them went: another code of the
// product may share a suffix with the one that went.
#define ALL_CODES_OF(X)                                                                               \
  "INSERT OR IGNORE INTO product_search_codes(suffix, product_id) " CODE_SUFFIXES(                  \
      ", " X, "(SELECT lower(fold_digits(sku)) AS code FROM products WHERE id = " X                     \
         " UNION ALL SELECT lower(fold_digits(barcode)) FROM variants WHERE product_id = " X ")") ";\n"
#define DROP_CODE(CODE, X)                                                                            \
  "DELETE FROM product_search_codes WHERE product_id = " X " AND suffix IN (" CODE_SUFFIXES( \
      "", "(SELECT lower(fold_digits(" CODE ")) AS code)") ");\n"
static const char* SCHEMA_V23 =
    "DROP TRIGGER IF EXISTS product_search_add;\n"
    "DROP TRIGGER IF EXISTS product_search_edit;\n"
    "DROP TRIGGER IF EXISTS product_search_drop;\n"
    "DROP TRIGGER IF EXISTS product_search_variant_add;\n"
    "DROP TRIGGER IF EXISTS product_search_variant_edit;\n"
    "DROP TRIGGER IF EXISTS product_search_variant_drop;\n"
    "DROP TRIGGER IF EXISTS product_search_code_edit;\n"
    "DROP TABLE IF EXISTS product_search;\n"
    "DROP TABLE IF EXISTS product_search_codes;\n"
    "CREATE VIRTUAL TABLE product_search USING fts5(name, name_en, tokenize = 'trigram');\n"
    "INSERT INTO product_search(rowid, name, name_en) SELECT id, name, name_en FROM products;\n"
    "CREATE TABLE product_search_codes (\n"
    "  suffix TEXT NOT NULL,\n"
    "  product_id INTEGER NOT NULL,\n"
    "  PRIMARY KEY (suffix, product_id)\n"
    ") WITHOUT ROWID;\n"
    "INSERT OR IGNORE INTO product_search_codes(suffix, product_id) " CODE_SUFFIXES(
        ", c.id", "(SELECT id, lower(fold_digits(sku)) AS code FROM products"
                " UNION ALL SELECT product_id, lower(fold_digits(barcode)) FROM variants)") ";\n"
    "CREATE TRIGGER product_search_add AFTER INSERT ON products BEGIN\n"
    "  INSERT INTO product_search(rowid, name, name_en) VALUES (new.id, new.name, new.name_en);\n"
    "  " ALL_CODES_OF("new.id")
    "END;\n"
    "CREATE TRIGGER product_search_edit AFTER UPDATE OF name, name_en ON products BEGIN\n"
    "  UPDATE product_search SET name = new.name, name_en = new.name_en WHERE rowid = new.id;\n"
    "END;\n"
    "CREATE TRIGGER product_search_code_edit AFTER UPDATE OF sku ON products BEGIN\n"
    "  " DROP_CODE("old.sku", "old.id")
    "  " ALL_CODES_OF("new.id")
    "END;\n"
    "CREATE TRIGGER product_search_drop AFTER DELETE ON products BEGIN\n"
    "  DELETE FROM product_search WHERE rowid = old.id;\n"
    "  " DROP_CODE("old.sku", "old.id")
    "END;\n"
    "CREATE TRIGGER product_search_variant_add AFTER INSERT ON variants BEGIN\n"
    "  " ALL_CODES_OF("new.product_id")
    "END;\n"
    "CREATE TRIGGER product_search_variant_edit AFTER UPDATE OF barcode, product_id ON variants BEGIN\n"
    "  " DROP_CODE("old.barcode", "old.product_id")
    "  " ALL_CODES_OF("old.product_id")
    "  " ALL_CODES_OF("new.product_id")
    "END;\n"
    "CREATE TRIGGER product_search_variant_drop AFTER DELETE ON variants BEGIN\n"
    "  " DROP_CODE("old.barcode", "old.product_id")
    "  " ALL_CODES_OF("old.product_id")
    "END;\n";
#undef DROP_CODE
#undef ALL_CODES_OF
#undef CODE_SUFFIXES

// Version 24: the wrong PINs that still decide a wait, per throttle key (an
// account, an unknown identifier, a client address), so that every server
// process on one database counts the same guesses (auth.h, LoginThrottle).
// `failures` holds the times of the failures in milliseconds, oldest first;
// `last_ms` the newest, for sweeping the keys no longer waiting.
static const char* SCHEMA_V24 = R"SQL(
CREATE TABLE IF NOT EXISTS pin_failures (
  throttle_key TEXT PRIMARY KEY,
  account INTEGER NOT NULL DEFAULT 0,
  free_failures INTEGER NOT NULL,
  last_ms INTEGER NOT NULL,
  failures TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS pin_failures_last ON pin_failures(last_ms);
)SQL";

// Version 25: the sales by day, kept by the ledger in the transaction of
// every sale and sale edit, so that the reports read a few rows a day
// instead of every bill and line. `day` is the date the sale names,
// `booked` the day the ledger booked the row to: a sale's own day, or for a
// correction the day it was made (its differences, never a closed day's).
// sale_days: the bills by payment method, order type, table and waiter, in
// cents (revenue is the total without tax; paid and due what the counter
// took and what it left unpaid, with the bills that had any); sale_item_days:
// the lines by product, variant, typed line and name, with the quantity in
// thousandths. Filled here from the rows a file has, each sale booked to the
// day the journal holds its charge on. And the corrections of a sale found
// by the sale.
static const char* SCHEMA_V25 = R"SQL(
CREATE TABLE IF NOT EXISTS sale_days (
  shop_id INTEGER NOT NULL,
  day TEXT NOT NULL,
  booked TEXT NOT NULL,
  method TEXT NOT NULL,
  order_type TEXT NOT NULL,
  table_no TEXT NOT NULL,
  waiter TEXT NOT NULL,
  bills INTEGER NOT NULL,
  total INTEGER NOT NULL,
  revenue INTEGER NOT NULL,
  tax INTEGER NOT NULL,
  discount INTEGER NOT NULL,
  paid INTEGER NOT NULL,
  paid_bills INTEGER NOT NULL,
  due INTEGER NOT NULL,
  due_bills INTEGER NOT NULL,
  PRIMARY KEY (shop_id, day, booked, method, order_type, table_no, waiter)
);
CREATE INDEX IF NOT EXISTS sale_days_booked ON sale_days(shop_id, booked);
CREATE TABLE IF NOT EXISTS sale_item_days (
  shop_id INTEGER NOT NULL,
  day TEXT NOT NULL,
  booked TEXT NOT NULL,
  product_id INTEGER NOT NULL,
  variant_id INTEGER NOT NULL,
  manual INTEGER NOT NULL,
  name TEXT NOT NULL,
  variant_name TEXT NOT NULL,
  lines INTEGER NOT NULL,
  qty INTEGER NOT NULL,
  cents INTEGER NOT NULL,
  PRIMARY KEY (shop_id, day, booked, product_id, variant_id, manual, name, variant_name)
);
CREATE INDEX IF NOT EXISTS sale_item_days_booked ON sale_item_days(shop_id, booked);
CREATE INDEX IF NOT EXISTS sale_edits_sale ON sale_edits(sale_id);
DELETE FROM sale_days;
DELETE FROM sale_item_days;
INSERT INTO sale_days(shop_id, day, booked, method, order_type, table_no, waiter, bills, total, revenue, tax,
                      discount, paid, paid_bills, due, due_bills)
SELECT shop_id, day, booked, method, order_type, table_no, waiter, COUNT(*), SUM(total), SUM(revenue), SUM(tax),
       SUM(discount), SUM(paid), SUM(paid_bills), SUM(due), SUM(due_bills) FROM (
  SELECT s.shop_id, substr(s.sale_date, 1, 10) AS day,
         COALESCE((SELECT MIN(m.day) FROM ledger_money m WHERE m.account = 'bill' AND m.account_id = s.id
                   AND m.kind = 'charge' AND m.event IN ('sale', 'opening')), substr(s.sale_date, 1, 10)) AS booked,
         s.payment_method AS method, s.order_type, s.table_no,
         COALESCE(NULLIF((SELECT t.waiter_name FROM tickets t WHERE t.id = s.ticket_id), ''), s.seller_name) AS waiter,
         CAST(ROUND(s.total * 100) AS INTEGER) AS total,
         CAST(ROUND((s.total - s.tax_amount) * 100) AS INTEGER) AS revenue,
         CAST(ROUND(s.tax_amount * 100) AS INTEGER) AS tax,
         CAST(ROUND(s.discount * 100) AS INTEGER) AS discount,
         CASE WHEN s.paid > 0 THEN CAST(ROUND(s.paid * 100) AS INTEGER) ELSE 0 END AS paid,
         CASE WHEN s.paid > 0 THEN 1 ELSE 0 END AS paid_bills,
         CASE WHEN s.total > s.paid THEN CAST(ROUND((s.total - s.paid) * 100) AS INTEGER) ELSE 0 END AS due,
         CASE WHEN s.total > s.paid THEN 1 ELSE 0 END AS due_bills
  FROM sales s) b
GROUP BY shop_id, day, booked, method, order_type, table_no, waiter;
INSERT INTO sale_item_days(shop_id, day, booked, product_id, variant_id, manual, name, variant_name, lines, qty,
                           cents)
SELECT shop_id, day, booked, product_id, variant_id, manual, name, variant_name, COUNT(*), SUM(qty), SUM(cents) FROM (
  SELECT s.shop_id, substr(s.sale_date, 1, 10) AS day,
         COALESCE((SELECT MIN(m.day) FROM ledger_money m WHERE m.account = 'bill' AND m.account_id = s.id
                   AND m.kind = 'charge' AND m.event IN ('sale', 'opening')), substr(s.sale_date, 1, 10)) AS booked,
         COALESCE(si.product_id, 0) AS product_id, COALESCE(si.variant_id, 0) AS variant_id, si.manual, si.name,
         si.variant_name, CAST(ROUND(si.qty * 1000) AS INTEGER) AS qty,
         CAST(ROUND(si.line_total * 100) AS INTEGER) AS cents
  FROM sales s JOIN sale_items si ON si.sale_id = s.id) l
GROUP BY shop_id, day, booked, product_id, variant_id, manual, name, variant_name;
)SQL";

// Version 26: the dashboard's figures from small partial indexes whose
// conditions are those of its queries, so that a busy shop's dashboard reads
// only the rows that count: the products at or below their low-stock level,
// the customers who owe, and the cash movements of the drawer (whose sum
// since the last close is the day's opening, and whose sums by kind are the
// day's). The day's sales are summed from an index that holds their totals.
// And the customers in the order of the list, which then stops at its page
// instead of sorting every match.
static const char* SCHEMA_V26 = R"SQL(
CREATE INDEX IF NOT EXISTS products_low_stock ON products(shop_id, deleted, stock, low_stock_threshold)
  WHERE stock <= low_stock_threshold;
CREATE INDEX IF NOT EXISTS customers_receivable ON customers(shop_id, balance) WHERE balance > 0;
CREATE INDEX IF NOT EXISTS ledger_money_cash ON ledger_money(shop_id, day, account, method, event, cents)
  WHERE account = 'drawer' AND method IN ('নগদ', '');
CREATE INDEX IF NOT EXISTS sales_day_total ON sales(shop_id, sale_date, total);
CREATE INDEX IF NOT EXISTS customers_name ON customers(shop_id, name COLLATE NOCASE, id);
)SQL";

static const char* const SCHEMA_UPGRADES[] = {SCHEMA_V1,  SCHEMA_V2,  SCHEMA_V3,  SCHEMA_V4,  SCHEMA_V5,  SCHEMA_V6,
                                              SCHEMA_V7,  SCHEMA_V8,  SCHEMA_V9,  SCHEMA_V10, SCHEMA_V11, SCHEMA_V12,
                                              SCHEMA_V13, SCHEMA_V14, SCHEMA_V15, SCHEMA_V16, SCHEMA_V17, SCHEMA_V18,
                                              SCHEMA_V19, SCHEMA_V20, SCHEMA_V21, SCHEMA_V22, SCHEMA_V23,
                                              SCHEMA_V24, SCHEMA_V25, SCHEMA_V26};
static constexpr std::int64_t SCHEMA_VERSION = std::size(SCHEMA_UPGRADES);

void ensure_schema(Conn& c, const SchemaHooks& hooks) {
  if (c.pg()) return store::ensure_postgres_schema(c, SCHEMA_UPGRADES, SCHEMA_VERSION);
  if (c.scalar_int("PRAGMA user_version") >= SCHEMA_VERSION) return;
  Tx tx(c);
  // Read again under the write lock: another process may have upgraded the
  // file in the meantime.
  std::int64_t version = c.scalar_int("PRAGMA user_version");
  if (version >= SCHEMA_VERSION) return;
  for (std::int64_t v = version; v < SCHEMA_VERSION; ++v)
    if (*SCHEMA_UPGRADES[v]) c.exec(SCHEMA_UPGRADES[v]);
  if (version > 0 && hooks.after_steps) hooks.after_steps(c, version);
  c.exec("PRAGMA user_version=" + std::to_string(SCHEMA_VERSION));
  tx.commit();
}

std::int64_t schema_version() { return SCHEMA_VERSION; }

void create_schema_at(Conn& c, std::int64_t version) {
  for (std::int64_t v = 0; v < version && v < SCHEMA_VERSION; ++v)
    if (*SCHEMA_UPGRADES[v]) c.exec(SCHEMA_UPGRADES[v]);
}

}  // namespace kavelo::server
