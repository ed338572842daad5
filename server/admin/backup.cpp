/*
 * Packs a shop's data into a ZIP archive, checks such archives and puts them back, for both SQLite
 * files and PostgreSQL databases. A SQLite shop goes in as one cleaned copy of the file, a
 * PostgreSQL shop as one text entry per table, with a JSON manifest in front either way. A restore
 * checks what it can before it touches live data, then applies the result in one step, keeping the
 * live sign-ins and bridges. On top sit a locked backup routine with rotation and a status file, a
 * nightly thread that calls it, and a command line restore.
 */
#include "admin/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "api/endpoint.h"
#include "ledger/ledger.h"
#include "session/auth.h"
#include "store/copy_to.h"
#include "store/db.h"
#include "store/pg_copy.h"
#include "store/target.h"

namespace kavelo::server {

namespace fs = std::filesystem;

namespace {

// Copying, checksumming and unpacking go through buffers of this size, so memory use does not grow
// with the size of the shop.
constexpr std::size_t CHUNK = 1 << 20;
// The largest value a 32-bit ZIP field can hold. When reading, the same value in a size or offset
// field is the mark of ZIP64, which read_directory refuses.
constexpr std::uint64_t ZIP32_MAX = 0xFFFFFFFFull;
// The manifest counts as an entry too, so a PostgreSQL archive that can be read back holds at most
// 63 tables.
constexpr std::size_t MAX_ENTRIES = 64;
// The directory is read into memory in one piece, so its stated size is held to this before the
// string is allocated.
constexpr std::size_t MAX_CENTRAL_DIRECTORY = 1 << 20;
constexpr std::uint64_t MAX_MANIFEST = 64 * 1024;
// Deflate cannot pack more than 1032 bytes into one.
constexpr std::uint64_t DEFLATE_MAX_RATIO = 1032;
// Room that must stay free on the disk beyond the unpacked database itself.
constexpr std::uint64_t SPACE_MARGIN = 64ull << 20;

// Being noreturn lets functions with a result, such as manifest_of and entry_named, end in a
// refusal without a return statement.
[[noreturn]] void refuse(int status, const char* text) { throw ApiError{status, text}; }

// ---------------------------------------------------------------- files

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    // A failed open leaves -1 here, so there is nothing to close. The holder reports nothing by
    // itself: whoever opens must test fd.
    if (fd >= 0) ::close(fd);
  }
  // Two holders of one descriptor would close it twice, and the second close could hit a file
  // opened in between.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Loops because write may take fewer bytes than asked for. Either all n bytes are handed over or
// it throws, so ZipWriter can add n to its offset afterwards.
void write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    // A return of 0 counts as failure as well, since retrying it could loop forever.
    if (w <= 0) throw std::runtime_error(std::string("write failed: ") + std::strerror(errno));
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Reads exactly n bytes at `at`; false when the file ends first.
bool read_at(int fd, char* p, std::size_t n, std::uint64_t at) {
  while (n > 0) {
    // pread leaves the file position alone, so headers, directory and entry data can be read
    // through one descriptor in whatever order the checks need.
    ssize_t r = ::pread(fd, p, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
    at += static_cast<std::uint64_t>(r);
  }
  return true;
}

// A rename lasts through a power cut once the folder itself is synced. This is best effort: a
// folder that cannot be opened is skipped without an error.
void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// A missing file and an empty one both give 0. own_backup_floor relies on this for a -wal file
// that may not exist.
std::uint64_t file_size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<std::uint64_t>(n);
}

// Removes the file and its SQLite side files when the scope ends, also on an exception. Declare it
// before a connection that uses the path: locals are destroyed in reverse order, so the connection
// closes first.
struct ScratchFile {
  fs::path path;
  ~ScratchFile() { remove_db_files(path); }
};

// ---------------------------------------------------------------- ZIP

void put16(std::string& s, std::uint32_t v) {
  // ZIP numbers are little-endian: 20 is written as 14 00 in hex. Bits above the lowest 16 are
  // dropped.
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// The low half goes first, so 0x04034b50 becomes the bytes 50 4b 03 04, the familiar "PK" start of
// a ZIP file.
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
// The casts to unsigned char matter: where char is signed, a byte of 0xFF would otherwise widen to
// -1 and spoil the upper bits.
std::uint32_t get16(const char* p) {
  return static_cast<unsigned char>(p[0]) | static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8;
}
std::uint32_t get32(const char* p) { return get16(p) | get16(p + 2) << 16; }

std::uint32_t crc_of_file(int fd, std::uint64_t size) {
  std::vector<char> buf(CHUNK);
  uLong crc = ::crc32(0L, Z_NULL, 0);
  for (std::uint64_t at = 0; at < size;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, size - at));
    // The size was taken before reading began, so an early end means the file changed underneath
    // and the checksum would be worthless.
    if (!read_at(fd, buf.data(), n, at)) throw std::runtime_error("backup copy shrank while it was read");
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(n));
    at += n;
  }
  return static_cast<std::uint32_t>(crc);
}

// Writes an archive of stored entries; a file entry is copied in pieces.
class ZipWriter {
 public:
  // The descriptor is borrowed: the caller syncs and closes it. Offsets count from 0, so the file
  // must be new and empty.
  explicit ZipWriter(int fd) : fd_(fd) {}

  void add_text(const std::string& name, const std::string& data) {
    auto crc = static_cast<std::uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()),
                                                  static_cast<uInt>(data.size())));
    begin(name, crc, data.size());
    write_all(fd_, data.data(), data.size());
    // begin has already counted the header, so just the content is added here. A wrong offset_
    // would make later directory records point into the middle of data.
    offset_ += data.size();
  }

  void add_file(const std::string& name, const fs::path& file) {
    Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) throw std::runtime_error("cannot read the backup copy");
    std::uint64_t size = file_size_or_zero(file);
    if (size > ZIP32_MAX) throw std::runtime_error("the shop file is too large for a backup archive (4 GB)");
    // The file is read twice, once here for its checksum and once to copy it, because the local
    // header comes before the data and the writer does not seek back. The file must stay unchanged
    // in between.
    std::uint32_t crc = crc_of_file(in.fd, size);
    begin(name, crc, size);
    std::vector<char> buf(CHUNK);
    for (std::uint64_t at = 0; at < size;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, size - at));
      if (!read_at(in.fd, buf.data(), n, at)) throw std::runtime_error("backup copy shrank while it was read");
      write_all(fd_, buf.data(), n);
      at += n;
    }
    offset_ += size;
  }

  // Call it once, after the last entry. At that point offset_ is where the central directory
  // begins, and directory and end record go out together.
  void finish() {
    if (offset_ > ZIP32_MAX) throw std::runtime_error("the backup archive is too large (4 GB)");
    std::string end = central_;
    // The end record is 4+2+2+2+2+4+4+2 = 22 bytes with no comment after it, the same 22 that
    // read_directory looks for.
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    // The count stands twice, for this disk and for the whole archive. read_directory refuses an
    // archive where the two differ.
    put16(end, count_);
    put16(end, count_);
    put32(end, static_cast<std::uint32_t>(central_.size()));
    put32(end, static_cast<std::uint32_t>(offset_));
    put16(end, 0);
    write_all(fd_, end.data(), end.size());
  }

 private:
  // Writes the local header to the file and appends the matching directory record to central_, so
  // the two cannot disagree on name, size or checksum. The caller must then write exactly `size`
  // bytes of content and add them to offset_.
  void begin(const std::string& name, std::uint32_t crc, std::uint64_t size) {
    // Tested before anything is written, so offset_ still fits the 32-bit field it is cast to
    // below.
    if (offset_ + size > ZIP32_MAX) throw std::runtime_error("the backup archive is too large (4 GB)");
    std::string h;
    put32(h, 0x04034b50);
    put16(h, 20);
    put16(h, 0);  // flags
    put16(h, 0);  // stored
    put16(h, 0);
    // A DOS date is year since 1980 << 9 | month << 5 | day, so 0 << 9 | 1 << 5 | 1 gives 0x21.
    // Plain 0 would name month 0, which is no date.
    put16(h, 0x21);  // 1980-01-01
    put32(h, crc);
    put32(h, static_cast<std::uint32_t>(size));
    put32(h, static_cast<std::uint32_t>(size));
    put16(h, static_cast<std::uint32_t>(name.size()));
    put16(h, 0);
    h += name;
    put32(central_, 0x02014b50);
    put16(central_, 20);
    put16(central_, 20);
    put16(central_, 0);
    put16(central_, 0);
    put16(central_, 0);
    put16(central_, 0x21);
    put32(central_, crc);
    put32(central_, static_cast<std::uint32_t>(size));
    put32(central_, static_cast<std::uint32_t>(size));
    put16(central_, static_cast<std::uint32_t>(name.size()));
    put16(central_, 0);
    put16(central_, 0);
    put16(central_, 0);
    put16(central_, 0);
    put32(central_, 0);
    // offset_ still points at the start of this entry's local header here. It must not be advanced
    // before this record is built.
    put32(central_, static_cast<std::uint32_t>(offset_));
    central_ += name;
    write_all(fd_, h.data(), h.size());
    offset_ += h.size();
    ++count_;
  }

  int fd_;
  std::uint64_t offset_ = 0;
  std::uint32_t count_ = 0;
  // The directory has to follow the last entry, so its records gather here until finish.
  std::string central_;
};

struct ZipEntry {
  std::string name;
  std::uint32_t flags = 0, method = 0, crc = 0;
  // `local` is where the entry's header starts and `data` where its content starts, both counted
  // from the start of the archive. They are 64 bits wide although the ZIP fields are 32, so sums
  // such as data + csize cannot wrap.
  std::uint64_t csize = 0, usize = 0, local = 0, data = 0;
};

// The entries of an archive, from its central directory, each checked
// against its local header. Refused (as not readable): ZIP64, encryption,
// methods other than stored and deflated, entries that overlap or run into
// the directory, sizes deflate cannot produce, repeated names.
std::vector<ZipEntry> read_directory(int fd, std::uint64_t size) {
  if (size < 22) refuse(400, backup_msg::UNREADABLE);
  // A comment of up to 65535 bytes may follow the 22-byte end record, so the record must lie
  // within the last 65557 bytes.
  std::size_t tail_len = static_cast<std::size_t>(std::min<std::uint64_t>(size, 22 + 65535));
  std::string tail(tail_len, '\0');
  if (!read_at(fd, tail.data(), tail_len, size - tail_len)) refuse(400, backup_msg::UNREADABLE);
  std::size_t eocd = std::string::npos;
  // Searches backwards, from the last place a whole end record fits. With a tail of exactly 22
  // bytes, `at` starts at 1, is lowered to 0 by the test, and position 0 is looked at once.
  for (std::size_t at = tail_len - 22 + 1; at-- > 0;)
    if (get32(tail.data() + at) == 0x06054b50) {
      eocd = at;
      break;
    }
  if (eocd == std::string::npos) refuse(400, backup_msg::UNREADABLE);
  const char* e = tail.data() + eocd;
  std::uint32_t disk = get16(e + 4), cd_disk = get16(e + 6), here = get16(e + 8), count = get16(e + 10);
  std::uint64_t cd_size = get32(e + 12), cd_off = get32(e + 16);
  // Turns a position in the tail into one in the file. For 100000 bytes the tail starts at 34443,
  // and a record at 65535 in it lies at 99978, which is 22 from the end.
  std::uint64_t eocd_at = size - tail_len + eocd;
  // The archive must be on one disk. The values 0xFFFF and ZIP32_MAX say that the real number
  // stands in a ZIP64 record.
  if (disk != 0 || cd_disk != 0 || here != count || count == 0xFFFF || cd_off == ZIP32_MAX || cd_size == ZIP32_MAX)
    refuse(400, backup_msg::UNREADABLE);
  // Comes before the directory is allocated and read. The directory must end at or before the end
  // record.
  if (count > MAX_ENTRIES || cd_size > MAX_CENTRAL_DIRECTORY || cd_off + cd_size > eocd_at)
    refuse(400, backup_msg::UNREADABLE);
  std::string cd(static_cast<std::size_t>(cd_size), '\0');
  if (!read_at(fd, cd.data(), cd.size(), cd_off)) refuse(400, backup_msg::UNREADABLE);

  std::vector<ZipEntry> out;
  std::size_t p = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // 46 is the fixed part of a directory record; name, extra field and comment follow it. The
    // length test comes first so that the signature and the fields below are read inside the
    // string.
    if (p + 46 > cd.size() || get32(cd.data() + p) != 0x02014b50) refuse(400, backup_msg::UNREADABLE);
    const char* h = cd.data() + p;
    ZipEntry z;
    z.flags = get16(h + 8);
    z.method = get16(h + 10);
    z.crc = get32(h + 16);
    z.csize = get32(h + 20);
    z.usize = get32(h + 24);
    std::uint32_t nlen = get16(h + 28), elen = get16(h + 30), clen = get16(h + 32);
    z.local = get32(h + 42);
    // The three lengths come from the archive, so they are tested before the name is cut out and
    // before p moves on.
    if (p + 46 + nlen + elen + clen > cd.size()) refuse(400, backup_msg::UNREADABLE);
    z.name = cd.substr(p + 46, nlen);
    p += 46 + nlen + elen + clen;
    if (z.csize == ZIP32_MAX || z.usize == ZIP32_MAX || z.local == ZIP32_MAX) refuse(400, backup_msg::UNREADABLE);
    if (z.flags & 0x1) refuse(400, backup_msg::UNREADABLE);  // encrypted
    if (z.method == 0) {
      if (z.csize != z.usize) refuse(400, backup_msg::UNREADABLE);
    } else if (z.method == 8) {
      // The ratio bounds what the stated size may be, with 1024 bytes of slack for tiny streams:
      // 1000 packed bytes may claim up to 1033024. Both factors are small enough for 64 bits.
      if (z.usize > z.csize * DEFLATE_MAX_RATIO + 1024) refuse(400, backup_msg::UNREADABLE);
    } else {
      refuse(400, backup_msg::UNREADABLE);
    }
    char lh[30];
    if (z.local + 30 > cd_off || !read_at(fd, lh, 30, z.local) || get32(lh) != 0x04034b50)
      refuse(400, backup_msg::UNREADABLE);
    // The extra field may differ in length between the two headers, so the start of the content is
    // worked out from the local one.
    std::uint32_t lnlen = get16(lh + 26), lelen = get16(lh + 28);
    std::string lname(lnlen, '\0');
    if (lnlen != nlen || !read_at(fd, lname.data(), lnlen, z.local + 30) || lname != z.name)
      refuse(400, backup_msg::UNREADABLE);
    z.data = z.local + 30 + lnlen + lelen;
    if (z.data + z.csize > cd_off) refuse(400, backup_msg::UNREADABLE);
    out.push_back(std::move(z));
  }
  // Every entry has bytes of its own: a directory listing many entries over
  // the same stored data would multiply what one archive unpacks to.
  std::vector<const ZipEntry*> by_place;
  // The pointers stay valid because `out` gets no more entries after this.
  for (const auto& z : out) by_place.push_back(&z);
  std::sort(by_place.begin(), by_place.end(), [](auto* a, auto* b) { return a->local < b->local; });
  // Once sorted, comparing neighbours is enough: if each entry starts at or after the end of the
  // one before, no two can overlap. An entry with header at 0, data at 43 and 100 packed bytes
  // ends at 143, so the next may start at 143 but not at 142.
  for (std::size_t i = 1; i < by_place.size(); ++i)
    if (by_place[i]->local < by_place[i - 1]->data + by_place[i - 1]->csize) refuse(400, backup_msg::UNREADABLE);
  std::map<std::string, int> names;
  // manifest_of takes the first match for a name and unpack_and_check the last. With unique names
  // both mean the same entry.
  for (const auto& z : out)
    if (++names[z.name] > 1) refuse(400, backup_msg::UNREADABLE);
  return out;
}

// Unpacks one entry into `sink`, never more than its stated size; a checksum,
// size or stream that does not add up is damage.
template <class Sink>
void extract(int fd, const ZipEntry& z, Sink&& sink) {
  std::vector<char> in(CHUNK), out(CHUNK);
  uLong crc = ::crc32(0L, Z_NULL, 0);
  std::uint64_t produced = 0;
  // Both methods of storage pass through here. The size is tested before the sink is called, so
  // the sink cannot receive more than usize bytes.
  auto emit = [&](const char* p, std::size_t n) {
    produced += n;
    if (produced > z.usize) refuse(400, backup_msg::DAMAGED);
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n));
    sink(p, n);
  };
  if (z.method == 0) {
    for (std::uint64_t at = 0; at < z.csize;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, z.csize - at));
      if (!read_at(fd, in.data(), n, z.data + at)) refuse(400, backup_msg::DAMAGED);
      emit(in.data(), n);
      at += n;
    }
  } else {
    z_stream s{};
    // Negative window bits select a raw deflate stream, which is how ZIP stores it, without the
    // zlib header and trailer.
    if (inflateInit2(&s, -MAX_WBITS) != Z_OK) throw std::runtime_error("inflate init failed");
    // Set up after inflateInit2 has succeeded, so that the refusals in the loop, which throw,
    // still release zlib's memory.
    std::unique_ptr<z_stream, void (*)(z_stream*)> guard(&s, [](z_stream* p) { inflateEnd(p); });
    int rc = Z_OK;
    for (std::uint64_t at = 0; rc != Z_STREAM_END;) {
      if (s.avail_in == 0) {
        // The input is used up and the stream has not reached its end, so it was cut short.
        if (at >= z.csize) refuse(400, backup_msg::DAMAGED);
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, z.csize - at));
        if (!read_at(fd, in.data(), n, z.data + at)) refuse(400, backup_msg::DAMAGED);
        at += n;
        s.next_in = reinterpret_cast<Bytef*>(in.data());
        s.avail_in = static_cast<uInt>(n);
      }
      s.next_out = reinterpret_cast<Bytef*>(out.data());
      s.avail_out = static_cast<uInt>(out.size());
      rc = inflate(&s, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) refuse(400, backup_msg::DAMAGED);
      // The output buffer is handed on before the next round starts filling it from the beginning
      // again. The difference is what this round produced, possibly nothing.
      emit(out.data(), out.size() - s.avail_out);
    }
  }
  // The sink has already had the bytes when this refuses, so a caller must be able to throw away
  // what it wrote, by removing a file or dropping a transaction.
  if (produced != z.usize || static_cast<std::uint32_t>(crc) != z.crc) refuse(400, backup_msg::DAMAGED);
}

// ---------------------------------------------------------------- database checks

void copy_database(sqlite3* to, sqlite3* from) {
  // Serves both directions: live to copy for a backup, copy to live for a restore. The errors of a
  // backup are kept on the destination connection, hence `to` in the message.
  sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
  if (!b) throw DbError(sqlite3_errcode(to), std::string("backup init failed: ") + sqlite3_errmsg(to));
  // -1 copies the remaining pages in a single step. A busy or locked database is not retried:
  // whatever is not SQLITE_DONE ends in the exception below.
  int rc = sqlite3_backup_step(b, -1);
  // Must run whether or not the step worked, or the backup object would leak, so rc is judged
  // afterwards.
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) throw DbError(rc, std::string("backup failed: ") + sqlite3_errstr(rc));
}

using SchemaRow = std::tuple<std::string, std::string, std::string, std::string>;

// Lists the objects of a schema in sorted order, so that two databases compare equal even if their
// tables and indexes were created in a different order.
std::vector<SchemaRow> schema_rows(sqlite3* db) {
  std::vector<SchemaRow> rows;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT type, name, tbl_name, sql FROM sqlite_master", -1, &st, nullptr) != SQLITE_OK)
    refuse(400, backup_msg::DAMAGED);
  auto col = [&](int i) {
    // sql is NULL for the indexes SQLite makes by itself, which becomes an empty string on both
    // sides of the comparison.
    const unsigned char* t = sqlite3_column_text(st, i);
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
  };
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) rows.emplace_back(col(0), col(1), col(2), col(3));
  sqlite3_finalize(st);
  // Tested after the statement is finalized, since refuse throws and would skip the finalize.
  if (rc != SQLITE_DONE) refuse(400, backup_msg::DAMAGED);
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Every row of a pragma's reply as text, or nullopt when it fails.
std::optional<std::vector<std::string>> pragma_rows(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return std::nullopt;
  std::vector<std::string> rows;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    // Keeps just the first column. That suffices for the callers: two expect a single value, and
    // for foreign_key_check it matters only whether there are rows.
    const unsigned char* t = sqlite3_column_text(st, 0);
    rows.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return std::nullopt;
  return rows;
}

std::string manifest_of(int fd, const std::vector<ZipEntry>& entries) {
  for (const auto& z : entries)
    if (z.name == "manifest.json") {
      // extract holds an entry to its stated size, so testing that size here is enough to bound
      // the text collected below.
      if (z.usize > MAX_MANIFEST) refuse(400, backup_msg::UNREADABLE);
      std::string text;
      extract(fd, z, [&](const char* p, std::size_t n) { text.append(p, n); });
      return text;
    }
  refuse(400, backup_msg::UNREADABLE);
}

std::string stamp(std::int64_t ts, const char* fmt) {
  std::time_t t = static_cast<std::time_t>(ts);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

}  // namespace

// ---------------------------------------------------------------- paths

fs::path backup_folder_of(const std::string& db_path) {
  if (store::is_postgres_uri(db_path))
    return fs::path(server_data_folder()) / (store::postgres_database_name(db_path) + "-backups");
  fs::path p(db_path);
  fs::path dir = p.parent_path();
  // "data/shop.db" gives "data/shop-backups", and a bare "shop.db" gives "shop-backups" in the
  // working folder.
  return dir / (p.stem().string() + "-backups");
}

// Makes up a name and creates nothing. The random part keeps runs at the same time from sharing a
// file. A database without a file of its own, with an empty path or a PostgreSQL address, uses the
// system's temporary folder.
fs::path scratch_path_beside(const std::string& db_path, const char* what) {
  fs::path p(db_path);
  fs::path dir = db_path.empty() || store::is_postgres_uri(db_path) ? fs::temp_directory_path() : p.parent_path();
  if (dir.empty()) dir = ".";
  return dir / (std::string(".kavelo-") + what + "-" + new_token().substr(0, 16) + ".tmp");
}

void remove_db_files(const fs::path& p) {
  // Errors are ignored on purpose, since the side files often do not exist.
  std::error_code ec;
  for (const char* tail : {"", "-wal", "-shm", "-journal"}) fs::remove(p.string() + tail, ec);
}

static std::string live_path_of(Conn& live) {
  // An in-memory database has no file name. The empty string returned for it sends
  // scratch_path_beside to the temporary folder.
  const char* f = sqlite3_db_filename(live.raw(), "main");
  return f ? f : "";
}

std::uint64_t own_backup_floor(const std::string& db_path) {
  // Starts from what the live data takes up plus 1 MiB, and is then raised to the largest archive
  // already in the folder. A 30 MiB file with a 5 MiB WAL gives 36 MiB, but a 50 MiB archive lifts
  // that to 50.
  std::uint64_t floor = file_size_or_zero(db_path) + file_size_or_zero(db_path + "-wal") + (1u << 20);
  std::error_code ec;
  fs::path folder = backup_folder_of(db_path);
  // A missing folder sets ec and the loop does not run, so the size-based floor stands.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".zip") floor = std::max(floor, file_size_or_zero(it->path()));
  return floor;
}

// ---------------------------------------------------------------- write

// The archive at `dest`: the manifest, then each (name, file) entry, through
// a temporary file beside it, synced, then renamed. Returns its size.
static std::uint64_t write_archive(const fs::path& dest, const Json& manifest,
                                   const std::vector<std::pair<std::string, fs::path>>& files) {
  fs::path tmp = dest;
  // The temporary file lies in the same folder because a rename is one step only within a file
  // system. The random ending keeps two writers apart.
  tmp += ".part-" + new_token().substr(0, 8);
  // O_EXCL refuses to write into a file that already exists, and 0600 shuts out other users, since
  // the archive holds the staff's PIN hashes.
  Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.fd < 0) throw std::runtime_error("cannot write " + tmp.string() + ": " + std::strerror(errno));
  try {
    ZipWriter zip(out.fd);
    zip.add_text("manifest.json", manifest.dump(1));
    for (const auto& [name, file] : files) zip.add_file(name, file);
    zip.finish();
    // The data must be on disk before the rename. Otherwise a power cut could leave the final name
    // on an incomplete archive.
    if (::fsync(out.fd) != 0) throw std::runtime_error(std::string("sync failed: ") + std::strerror(errno));
  } catch (...) {
    std::error_code ec;
    fs::remove(tmp, ec);
    throw;
  }
  std::uint64_t size = file_size_or_zero(tmp);
  std::error_code ec;
  // Replaces an archive already at `dest` in one step, so a reader sees the old one or the new
  // one.
  fs::rename(tmp, dest, ec);
  if (ec) {
    fs::remove(tmp);
    throw std::runtime_error("cannot write " + dest.string() + ": " + ec.message());
  }
  sync_folder(dest.parent_path().empty() ? fs::path(".") : dest.parent_path());
  return size;
}

std::uint64_t write_backup(Conn& live, const fs::path& dest) {
  const std::string live_path = live_path_of(live);
  // Outlives the inner block, which closes the copy's connection before the file is packed.
  ScratchFile copy_file{scratch_path_beside(live_path, "backup")};
  std::int64_t version = 0;
  Json shop_id = nullptr;
  {
    Conn copy(copy_file.path.string());
    // A consistent snapshot while the shop goes on selling: the copy reads
    // one transaction of the live file.
    copy_database(copy.raw(), live.raw());
    // Sign-ins are not shop data: a restore keeps the live ones.
    copy.exec("DELETE FROM sessions");
    copy.exec("DELETE FROM bridges");
    if (copy.has_table("pin_failures")) copy.exec("DELETE FROM pin_failures");  // a file from before has none
    // Leaving WAL mode folds everything into the main file, so shop.db is complete without a -wal
    // file beside it.
    copy.exec("PRAGMA journal_mode=DELETE");
    version = copy.scalar_int("PRAGMA user_version");
    // With no shop, or several, no single id describes the backup and the manifest says null.
    if (copy.scalar_int("SELECT COUNT(*) FROM shops") == 1) shop_id = copy.scalar_int("SELECT id FROM shops");
  }
  std::int64_t now = now_ts();
  Json manifest{{"format", BACKUP_FORMAT},
                {"version", 1},
                {"schema", version},
                {"shop_id", shop_id},
                {"created_at", local_datetime(now)},
                {"holds", "every record of the shop, the staff's PIN hashes and the product pictures"}};

  return write_archive(dest, manifest, {{"shop.db", copy_file.path}});
}

// ---------------------------------------------------------------- check

std::int64_t check_database(const fs::path& db_file) {
  {
    // SQLite opens an empty file as a valid empty database, so the first 16 bytes are compared
    // before it gets to see the file: 15 characters and a closing zero byte.
    Fd f(::open(db_file.c_str(), O_RDONLY | O_CLOEXEC));
    char head[16];
    if (f.fd < 0 || !read_at(f.fd, head, 16, 0) || std::memcmp(head, "SQLite format 3\0", 16) != 0)
      refuse(400, backup_msg::DAMAGED);
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(db_file.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  // sqlite3_open_v2 can hand back a connection even when it fails, so it gets its owner before rc
  // is tested.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
  if (rc != SQLITE_OK) refuse(400, backup_msg::DAMAGED);
  // These come before the first statement because the file's schema is still unknown at this
  // point: its triggers and views are switched off and functions with side effects are barred from
  // it.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);

  // The schema first, before anything reads the tables: exactly what this
  // server makes for the file's version, no object more or less.
  auto version_rows = pragma_rows(raw, "PRAGMA user_version");
  if (!version_rows || version_rows->size() != 1) refuse(400, backup_msg::DAMAGED);
  // atoll gives 0 for text that is no number, which the next test refuses along with a file that
  // carries no version.
  std::int64_t version = std::atoll((*version_rows)[0].c_str());
  if (version < 1) refuse(400, backup_msg::DAMAGED);
  if (version > schema_version()) refuse(409, backup_msg::NEWER);
  std::vector<SchemaRow> expected;
  {
    // The reference is built in memory at the file's own version, so an older backup is compared
    // with the layout of its time and not with today's.
    Conn reference(":memory:");
    create_schema_at(reference, version);
    expected = schema_rows(reference.raw());
  }
  if (schema_rows(raw) != expected) refuse(400, backup_msg::FOREIGN_SCHEMA);

  // A sound database answers with a single row "ok". foreign_key_check below answers with one row
  // for each broken reference, so there it must be empty.
  auto integrity = pragma_rows(raw, "PRAGMA integrity_check");
  if (!integrity || integrity->size() != 1 || (*integrity)[0] != "ok") refuse(400, backup_msg::DAMAGED);
  auto keys = pragma_rows(raw, "PRAGMA foreign_key_check");
  if (!keys || !keys->empty()) refuse(400, backup_msg::DAMAGED);
  return version;
}

std::int64_t unpack_and_check(const fs::path& archive, const fs::path& db_out, std::uint64_t max_unpacked) {
  Fd in(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) refuse(400, backup_msg::UNREADABLE);
  std::uint64_t size = file_size_or_zero(archive);
  std::vector<ZipEntry> entries = read_directory(in.fd, size);
  const ZipEntry* db_entry = nullptr;
  std::uint64_t total = 0;
  for (const auto& z : entries) {
    // read_directory allows at most 64 entries with 32-bit sizes, so this sum cannot overflow.
    total += z.usize;
    if (z.name == "shop.db") db_entry = &z;
  }
  // With exceptions off, text that is not JSON gives a discarded value, which fails the is_object
  // test below.
  Json manifest = Json::parse(manifest_of(in.fd, entries), nullptr, false);
  if (!manifest.is_object() || manifest.value("format", std::string()) != BACKUP_FORMAT)
    refuse(400, backup_msg::UNREADABLE);
  // write_backup puts no "engine" in its manifest, so a missing one means SQLite.
  if (manifest.value("engine", std::string("sqlite")) == "postgresql") refuse(409, backup_msg::POSTGRES_ARCHIVE);
  if (!db_entry) refuse(400, backup_msg::UNREADABLE);
  // 0 means no limit. AutoBackups::take passes it for archives it has just written.
  if (max_unpacked > 0 && total > max_unpacked) refuse(413, backup_msg::TOO_LARGE);
  std::error_code ec;
  fs::path dir = db_out.parent_path().empty() ? fs::path(".") : db_out.parent_path();
  auto space = fs::space(dir, ec);
  // If the free space cannot be found out, the test is skipped. A 200 MiB database needs 264 MiB
  // free.
  if (!ec && space.available < db_entry->usize + SPACE_MARGIN) refuse(507, backup_msg::NO_SPACE);

  {
    // db_out must not exist yet, and removing it is left to the caller, also when a check fails.
    // The block closes the file before SQLite opens it.
    Fd out(::open(db_out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.fd < 0) throw std::runtime_error("cannot write " + db_out.string() + ": " + std::strerror(errno));
    extract(in.fd, *db_entry, [&](const char* p, std::size_t n) { write_all(out.fd, p, n); });
  }
  return check_database(db_out);
}

// ---------------------------------------------------------------- restore

void restore_backup(Conn& live, const fs::path& archive, const RestoreOptions& options) {
  // Unpacking, checks, upgrade and merging are done on a scratch copy. The live main database is
  // overwritten by the last call, so a refusal before that leaves it unchanged.
  const std::string live_path = live_path_of(live);
  ScratchFile scratch{scratch_path_beside(live_path, "restore")};
  unpack_and_check(archive, scratch.path, options.max_unpacked);

  Conn copy(scratch.path.string());
  ensure_schema(copy, shop_schema_hooks());  // an older backup is brought up to date
  std::int64_t shops = copy.scalar_int("SELECT COUNT(*) FROM shops");
  if (options.shop_id && (shops != 1 || copy.scalar_int("SELECT id FROM shops") != *options.shop_id))
    refuse(409, backup_msg::OTHER_SHOP);
  // Runs after the archive has passed and before anything is applied. An exception from it, such
  // as a failed safety backup, stops the restore.
  if (options.before_apply) options.before_apply();
  // The live sign-ins and bridges stay: a restore must not bring back a
  // login or a bridge that was revoked since the backup.
  {
    // The block ends the statement before the transaction below begins.
    Stmt att(copy, "ATTACH DATABASE ? AS live");
    att.with(live_path).run();
  }
  copy.exec("BEGIN");
  copy.exec("DELETE FROM main.sessions");
  // Sign-ins of users the backup does not know are dropped, as their user_id would point at
  // nobody.
  copy.exec(
      "INSERT INTO main.sessions(id, user_id, token_hash, device_name, created_ts, last_seen_ts, revoked)"
      " SELECT id, user_id, token_hash, device_name, created_ts, last_seen_ts, revoked FROM live.sessions"
      " WHERE user_id IN (SELECT id FROM main.users)");
  copy.exec("DELETE FROM main.bridges");
  // SELECT * depends on both tables having the same columns in the same order, which is why
  // ensure_schema has to bring the copy up to date first.
  copy.exec("INSERT INTO main.bridges SELECT * FROM live.bridges WHERE shop_id IN (SELECT id FROM main.shops)");
  copy.exec("COMMIT");
  // SQLite refuses a DETACH inside a transaction, so it follows the COMMIT.
  copy.exec("DETACH DATABASE live");
  // One step under the write turn: the live file is either all old or all new.
  auto turn = live.write_turn();
  copy_database(live.raw(), copy.raw());
}

// ---------------------------------------------------------------- PostgreSQL

namespace {

// Not shop data (as in a file's backup): sign-ins, print bridges, and the
// PIN throttle's counts.
bool left_out_of_backup(const std::string& table) {
  // Used in both directions: write_pg_backup skips these tables and restore_pg_backup refuses an
  // archive that contains one.
  return table == "sessions" || table == "bridges" || table == "pin_failures";
}

// "shops" becomes "tables/shops.tsv". Writing and reading share this function, so the names cannot
// drift apart.
std::string entry_of_table(const std::string& table) { return "tables/" + table + ".tsv"; }

struct PgArchive {
  Json manifest;
  std::vector<ZipEntry> entries;
  std::int64_t schema = 0;
};

// The container and manifest of a PostgreSQL archive, each table named in
// it present as an entry of a sane name. The rows are checked by the
// database as they go in.
PgArchive read_pg_archive(int fd, std::uint64_t size, std::uint64_t max_unpacked) {
  PgArchive a;
  a.entries = read_directory(fd, size);
  a.manifest = Json::parse(manifest_of(fd, a.entries), nullptr, false);
  const Json& m = a.manifest;
  if (!m.is_object() || m.value("format", std::string()) != BACKUP_FORMAT) refuse(400, backup_msg::UNREADABLE);
  if (m.value("engine", std::string()) != "postgresql") refuse(400, backup_msg::UNREADABLE);
  // operator[] on a const Json must not be given a missing key, so `contains` is asked first here
  // and in the tests below.
  if (!m.contains("schema") || !m["schema"].is_number_integer()) refuse(400, backup_msg::DAMAGED);
  a.schema = m["schema"].get<std::int64_t>();
  if (a.schema > schema_version()) refuse(409, backup_msg::NEWER);
  // PostgreSQL came with version 20; an archive claiming less was not made here.
  if (a.schema < 20) refuse(400, backup_msg::FOREIGN_SCHEMA);
  if (!m.contains("tables") || !m["tables"].is_array()) refuse(400, backup_msg::DAMAGED);
  std::uint64_t total = 0;
  for (const auto& z : a.entries) total += z.usize;
  if (max_unpacked > 0 && total > max_unpacked) refuse(413, backup_msg::TOO_LARGE);
  for (const auto& t : m["tables"]) {
    if (!t.is_object() || !t.contains("name") || !t["name"].is_string() || !t.contains("columns") ||
        !t["columns"].is_array() || !t.contains("rows") || !t["rows"].is_number_integer())
      refuse(400, backup_msg::DAMAGED);
    const std::string name = t["name"].get<std::string>();
    // The name later becomes part of SQL and of an entry name, so it is held to lowercase letters,
    // digits and underscores.
    if (name.empty() || name.size() > 64 || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") !=
                                                 std::string::npos)
      refuse(400, backup_msg::FOREIGN_SCHEMA);
    for (const auto& c : t["columns"])
      if (!c.is_string()) refuse(400, backup_msg::DAMAGED);
    bool found = false;
    for (const auto& z : a.entries) found = found || z.name == entry_of_table(name);
    if (!found) refuse(400, backup_msg::DAMAGED);
  }
  return a;
}

// For a table of the manifest the entry is there, as read_pg_archive has checked it.
const ZipEntry& entry_named(const PgArchive& a, const std::string& name) {
  for (const auto& z : a.entries)
    if (z.name == name) return z;
  refuse(400, backup_msg::DAMAGED);
}

}  // namespace

std::uint64_t write_pg_backup(const std::string& uri, const fs::path& dest) {
  store::PgCopyConn pg(uri);
  // One snapshot of every table while the shop goes on selling.
  pg.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  const std::int64_t version = std::atoll(pg.rows("SELECT COALESCE(MAX(version), 0) FROM schema_version")[0][0].c_str());
  Json shop_id = nullptr;
  if (pg.rows("SELECT COUNT(*) FROM shops")[0][0] == "1")
    shop_id = std::atoll(pg.rows("SELECT id FROM shops")[0][0].c_str());
  std::list<ScratchFile> scratch;  // never moved: each removes its file when it goes
  std::vector<std::pair<std::string, fs::path>> files;
  Json tables = Json::array();
  // The table files lie beside the destination, so the backup's own folder must have room for them
  // and for the archive.
  const fs::path beside = dest.parent_path().empty() ? fs::path(".") : dest.parent_path();
  for (const auto& table : store::shop_tables(pg)) {
    if (left_out_of_backup(table)) continue;
    std::string list;
    Json columns = Json::array();
    bool has_id = false;
    // The columns are named in the query and in the manifest, in the same order, so a restore can
    // match them by name even if the table has gained columns since.
    for (const auto& [name, type] : store::table_columns(pg, table)) {
      list += (list.empty() ? "" : ", ") + store::quoted(name);
      columns.push_back(name);
      has_id = has_id || name == "id";
    }
    // push_back copies this temporary, whose destructor then removes whatever file has that path.
    // So the file must be created after this line, not before.
    scratch.push_back(ScratchFile{beside / (".kavelo-table-" + new_token().substr(0, 16) + ".tmp")});
    // Closed at the end of each round, before write_archive opens the file to read it.
    Fd out(::open(scratch.back().path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.fd < 0) throw std::runtime_error("cannot write " + scratch.back().path.string() + ": " + std::strerror(errno));
    std::int64_t rows = 0;
    pg.copy_out("COPY (SELECT " + list + " FROM " + store::quoted(table) + (has_id ? " ORDER BY id" : "") +
                    ") TO STDOUT",
                [&](const char* p, std::size_t n) {
                  // One row per line: a line break inside a value is written \n.
                  rows += std::count(p, p + n, '\n');
                  write_all(out.fd, p, n);
                });
    tables.push_back(Json{{"name", table}, {"columns", columns}, {"rows", rows}});
    files.emplace_back(entry_of_table(table), scratch.back().path);
  }
  // Ends the snapshot before packing, which works from the scratch files and needs no open
  // transaction.
  pg.exec("COMMIT");
  Json manifest{{"format", BACKUP_FORMAT},
                {"version", 1},
                {"engine", "postgresql"},
                {"schema", version},
                {"shop_id", shop_id},
                {"created_at", local_datetime(now_ts())},
                {"holds", "every record of the shop, the staff's PIN hashes and the product pictures"},
                {"tables", tables}};
  return write_archive(dest, manifest, files);
}

std::int64_t check_pg_archive(const fs::path& archive, std::uint64_t max_unpacked) {
  Fd in(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) refuse(400, backup_msg::UNREADABLE);
  PgArchive a = read_pg_archive(in.fd, file_size_or_zero(archive), max_unpacked);
  // Reading an entry through a sink that drops the bytes still checks its size and checksum. No
  // row is tried against a database here.
  for (const auto& z : a.entries) extract(in.fd, z, [](const char*, std::size_t) {});
  return a.schema;
}

void restore_pg_backup(const std::string& uri, const fs::path& archive, const RestoreOptions& options) {
  Fd in(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) refuse(400, backup_msg::UNREADABLE);
  const std::uint64_t size = file_size_or_zero(archive);
  Json manifest;
  {
    // A first look at the manifest just to choose the path. The branches below read the archive
    // again with their full checks.
    auto entries = read_directory(in.fd, size);
    manifest = Json::parse(manifest_of(in.fd, entries), nullptr, false);
  }
  // An engine other than "sqlite", or a manifest that is no object, goes to read_pg_archive, which
  // refuses what is not PostgreSQL.
  const bool from_file = manifest.is_object() && manifest.value("engine", std::string("sqlite")) == "sqlite";

  // What goes in: the archive's tables, or the rows of a shop file's backup.
  PgArchive a;
  // Declared before `file`, so the connection closes before the scratch file is removed. For a
  // PostgreSQL archive nothing is created and the removal finds nothing.
  ScratchFile unpacked{scratch_path_beside(uri, "restore")};
  std::unique_ptr<Conn> file;
  if (from_file) {
    unpack_and_check(archive, unpacked.path, options.max_unpacked);
    file = std::make_unique<Conn>(unpacked.path.string());
    ensure_schema(*file, shop_schema_hooks());  // an older backup is brought up to date
    const std::int64_t shops = file->scalar_int("SELECT COUNT(*) FROM shops");
    if (options.shop_id && (shops != 1 || file->scalar_int("SELECT id FROM shops") != *options.shop_id))
      refuse(409, backup_msg::OTHER_SHOP);
    // Emptied so that the row copy brings none of these along; the live sign-ins and bridges are
    // put back further down.
    file->exec("DELETE FROM sessions");
    file->exec("DELETE FROM bridges");
    file->exec("DELETE FROM pin_failures");
  } else {
    a = read_pg_archive(in.fd, size, options.max_unpacked);
    // A missing "shop_id" reads as null, which is refused when a particular shop is asked for.
    const Json& sid = a.manifest["shop_id"];
    if (options.shop_id && !(sid.is_number_integer() && sid.get<std::int64_t>() == *options.shop_id))
      refuse(409, backup_msg::OTHER_SHOP);
  }
  // Has to come before the transaction: a backup taken by the callback reads the tables through a
  // connection of its own and would wait on the lock TRUNCATE holds.
  if (options.before_apply) options.before_apply();

  store::PgCopyConn pg(uri);
  try {
    pg.exec("BEGIN");
    const std::vector<std::string> tables = store::shop_tables(pg);
    // The live sign-ins and bridges stay: a restore must not bring back a
    // login or a bridge that was revoked since the backup.
    pg.exec("CREATE TEMP TABLE kept_sessions ON COMMIT DROP AS SELECT * FROM sessions");
    pg.exec("CREATE TEMP TABLE kept_bridges ON COMMIT DROP AS SELECT * FROM bridges");
    // The tables go into one statement because PostgreSQL refuses to truncate a table while
    // another one outside the list refers to it.
    std::string all;
    for (const auto& t : tables) all += (all.empty() ? "" : ", ") + store::quoted(t);
    // Every other server process on the database waits for the end of it.
    pg.exec("TRUNCATE " + all);
    if (file) {
      file->exec("BEGIN");
      store::copy_rows_from_sqlite(file->raw(), pg);
      file->exec("COMMIT");
    } else {
      std::set<std::string> known(tables.begin(), tables.end());
      std::map<std::string, const Json*> by_name;
      for (const auto& t : a.manifest["tables"]) {
        const std::string name = t["name"].get<std::string>();
        // Refuses a table this database lacks, one that backups leave out, and one listed twice,
        // which would be loaded twice.
        if (!known.count(name) || left_out_of_backup(name) || by_name.count(name)) refuse(400, backup_msg::FOREIGN_SCHEMA);
        by_name[name] = &t;
      }
      for (const auto& table : store::in_reference_order(pg, tables)) {
        auto it = by_name.find(table);
        // A table the archive does not have stays empty after the TRUNCATE, apart from the
        // sign-ins and bridges put back below.
        if (it == by_name.end()) continue;
        const Json& t = *it->second;
        std::set<std::string> have;
        for (const auto& c : store::table_columns(pg, table)) have.insert(c.first);
        std::string list;
        for (const auto& c : t["columns"]) {
          // Each column named must exist. Columns the table has and the archive lacks are filled
          // with their defaults by COPY.
          if (!have.count(c.get<std::string>())) refuse(400, backup_msg::FOREIGN_SCHEMA);
          list += (list.empty() ? "" : ", ") + store::quoted(c.get<std::string>());
        }
        pg.copy_begin("COPY " + store::quoted(table) + " (" + list + ") FROM STDIN");
        // The pieces are cut by size and not at line ends, so a row may be spread over two calls.
        // A checksum that fails throws before copy_end is reached.
        extract(in.fd, entry_named(a, entry_of_table(table)),
                [&](const char* p, std::size_t n) { pg.copy_put(std::string(p, n)); });
        pg.copy_end();
        // Compares the loaded rows with the number in the manifest, which catches a table entry
        // and a manifest that do not belong together.
        if (pg.rows("SELECT COUNT(*) FROM " + store::quoted(table))[0][0] != std::to_string(t["rows"].get<std::int64_t>()))
          refuse(400, backup_msg::DAMAGED);
        // The rows bring their own ids, which do not advance an identity counter. Without this
        // step a later insert could be given an id already in use.
        store::move_identity_past_rows(pg, table);
      }
    }
    // For a PostgreSQL archive the earlier test compared what the manifest claims; this one looks
    // at the rows that were really loaded.
    if (options.shop_id) {
      auto shops = pg.rows("SELECT COUNT(*), COALESCE(MIN(id), 0) FROM shops")[0];
      if (shops[0] != "1" || shops[1] != std::to_string(*options.shop_id)) refuse(409, backup_msg::OTHER_SHOP);
    }
    // SELECT * fits because the kept table was made from this same table within the transaction.
    pg.exec("INSERT INTO sessions SELECT * FROM kept_sessions WHERE user_id IN (SELECT id FROM users)");
    pg.exec("INSERT INTO bridges SELECT * FROM kept_bridges WHERE shop_id IN (SELECT id FROM shops)");
    store::move_identity_past_rows(pg, "sessions");
    store::move_identity_past_rows(pg, "bridges");
    pg.exec("COMMIT");
  } catch (const DbError& e) {
    // Rows the database would not take (a damaged or edited archive): the
    // transaction ends with the connection, nothing changed.
    std::fprintf(stderr, "kavelo-server: restore refused by the database: %s\n", e.what());
    refuse(400, backup_msg::DAMAGED);
  } catch (const store::CopyError& e) {
    std::fprintf(stderr, "kavelo-server: restore refused: %s\n", e.what());
    refuse(400, backup_msg::FOREIGN_SCHEMA);
  }
}

// ---------------------------------------------------------------- automatic backups

AutoBackups::AutoBackups(std::string db_path, fs::path folder)
    : db_path_(std::move(db_path)), folder_(folder.empty() ? backup_folder_of(db_path_) : std::move(folder)) {}

// Destroying a std::thread that is still joinable ends the program, so the loop is stopped and
// joined first.
AutoBackups::~AutoBackups() { stop(); }

static std::vector<fs::path> archives_named(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // rfind with position 0 tests just the start of the name. The extension test leaves out
    // status.json and half-written ".part" files.
    if (name.rfind(prefix, 0) == 0 && it->path().extension() == ".zip") out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());  // the dates in the names sort in time order
  return out;
}

fs::path AutoBackups::take(Conn& live, const std::string& kind) {
  // Held for the whole backup, so two backups cannot mix and status() waits until a running one is
  // done.
  std::lock_guard<std::mutex> lock(mu_);
  std::int64_t now = now_ts();
  try {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) throw std::runtime_error("cannot create " + folder_.string() + ": " + ec.message());
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace, ec);
    // A daily name carries just the date, so a second daily backup on one day replaces the first.
    // Other kinds carry the time down to the second.
    std::string name = kind == "daily" ? "daily-" + stamp(now, "%Y-%m-%d") + ".zip"
                                       : kind + "-" + stamp(now, "%Y-%m-%d-%H%M%S") + ".zip";
    fs::path file = folder_ / name;
    const bool pg = live.pg();
    std::uint64_t size = pg ? write_pg_backup(db_path_, file) : write_backup(live, file);
    // Checked as a restore would check it, before it counts as a backup.
    try {
      if (pg) {
        check_pg_archive(file, 0);
      } else {
        ScratchFile check{scratch_path_beside(db_path_, "check")};
        unpack_and_check(file, check.path, 0);
      }
    } catch (...) {
      // An archive that cannot be restored must not stay, or rotation would count it and perhaps
      // drop a good one for it.
      fs::remove(file, ec);
      throw;
    }
    if (kind == "daily") {
      fs::path monthly = folder_ / ("monthly-" + stamp(now, "%Y-%m") + ".zip");
      // The first daily backup of a month becomes the monthly one and later days leave it alone.
      // The copy gets its real name last, so a broken-off copy is not taken for an archive.
      if (!fs::exists(monthly)) {
        fs::path tmp = monthly;
        tmp += ".part";
        fs::copy_file(file, tmp, fs::copy_options::overwrite_existing);
        fs::rename(tmp, monthly);
      }
    }
    // Old archives go after the new one has passed its check, so a failing backup does not eat
    // into the good ones.
    rotate();
    Json s = load_status();
    s["last_ts"] = now;
    s["last_file"] = name;
    s["last_size"] = size;
    s["failed_ts"] = nullptr;
    s["error"] = "";
    save_status(s);
    return file;
  } catch (const ApiError& e) {
    // Loading first keeps last_ts and last_file of the latest good backup, so status() can show
    // both it and the failure.
    Json s = load_status();
    s["failed_ts"] = now;
    s["error"] = e.message;
    save_status(s);
    throw;
  } catch (const std::exception& e) {
    Json s = load_status();
    s["failed_ts"] = now;
    s["error"] = e.what();
    save_status(s);
    throw;
  }
}

void AutoBackups::rotate() {
  auto keep_last = [&](const std::string& prefix, int keep) {
    auto files = archives_named(folder_, prefix);
    std::error_code ec;
    // Files come oldest first. The sum on the left avoids size - keep, which would wrap below zero
    // when there are fewer files than `keep`: with 10 files and keep 7 it removes 0 to 2, with 3
    // files none.
    for (std::size_t i = 0; i + static_cast<std::size_t>(keep) < files.size(); ++i) fs::remove(files[i], ec);
  };
  keep_last("daily-", KEEP_DAILY);
  keep_last("monthly-", KEEP_MONTHLY);
  keep_last("before-restore-", KEEP_BEFORE);
  keep_last("before-upgrade-", KEEP_BEFORE);
}

// A missing or damaged status file gives an empty object, which status() reports as no backup yet.
// Reading stops once 64 KiB are in.
Json AutoBackups::load_status() {
  std::FILE* f = std::fopen((folder_ / "status.json").c_str(), "rb");
  if (!f) return Json::object();
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < 65536) text.append(buf, n);
  std::fclose(f);
  Json j = Json::parse(text, nullptr, false);
  return j.is_object() ? j : Json::object();
}

// Best effort: a failure here is not reported. The new text replaces the old by rename only if it
// was written and synced in full, so the earlier status survives a full disk.
void AutoBackups::save_status(const Json& s) {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  fs::path tmp = folder_ / "status.json.part";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return;
  std::string text = s.dump(1);
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fflush hands the text to the system before fsync puts it on disk. Both run even if an earlier
  // step failed, since `ok` is tested last.
  ok = std::fflush(f) == 0 && ok;
  ok = ::fsync(fileno(f)) == 0 && ok;
  std::fclose(f);
  if (ok) fs::rename(tmp, folder_ / "status.json", ec);
}

Json AutoBackups::status() {
  std::lock_guard<std::mutex> lock(mu_);
  Json s = load_status();
  std::int64_t now = now_ts();
  Json out = Json::object();
  std::int64_t last_ts = s.value("last_ts", std::int64_t{0});
  std::string last_file = s.value("last_file", std::string());
  std::error_code ec;
  // The status file alone is not believed: if the archive it names has been deleted, the reply is
  // the same as for no backup.
  if (last_ts > 0 && !last_file.empty() && fs::exists(folder_ / last_file, ec)) {
    out["last_at"] = local_datetime(last_ts);
    out["last_ts"] = last_ts;
    out["last_size"] = file_size_or_zero(folder_ / last_file);
    out["last_file"] = last_file;
    // Whole hours, rounded down: 7199 seconds are 1 hour.
    out["age_hours"] = (now - last_ts) / 3600;
  } else {
    out["last_at"] = nullptr;
    out["last_ts"] = nullptr;
    out["last_size"] = nullptr;
    out["last_file"] = nullptr;
    out["age_hours"] = nullptr;
    // With 0 here, `stale` below comes out true and a recorded failure counts whatever its time.
    last_ts = 0;
  }
  std::int64_t failed_ts = s.contains("failed_ts") && s["failed_ts"].is_number_integer() ? s["failed_ts"].get<std::int64_t>() : 0;
  bool failed = failed_ts > 0 && failed_ts >= last_ts;
  out["failed"] = failed;
  out["failed_at"] = failed ? Json(local_datetime(failed_ts)) : Json(nullptr);
  out["error"] = failed ? s.value("error", std::string()) : std::string();
  // Two days are 172800 seconds, so a single missed night does not yet count as stale.
  out["stale"] = last_ts == 0 || now - last_ts > 2 * 24 * 3600;
  out["folder"] = folder_.string();
  return out;
}

void AutoBackups::start_nightly(Db& db, int hour) {
  // A second call while the loop runs does nothing.
  if (thread_.joinable()) return;
  stopping_ = false;
  // db is captured by reference and must outlive the thread, which means until stop() has
  // returned.
  thread_ = std::thread([this, &db, hour] { nightly_loop(db, hour); });
}

void AutoBackups::stop() {
  {
    // The flag changes under the lock the loop waits with. Otherwise the loop could test it, miss
    // the notification and sleep on until the next night.
    std::lock_guard<std::mutex> lock(wait_mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Waits for a backup in progress to finish. A second call finds nothing to join, so the
  // destructor may follow an explicit stop().
  if (thread_.joinable()) thread_.join();
}

void AutoBackups::nightly_loop(Db& db, int hour) {
  using namespace std::chrono;
  // A shop that was switched off through the night gets its backup a few
  // minutes after the start, once the counters are busy no more than usual.
  auto newest_daily_ts = [&]() -> std::int64_t {
    auto files = archives_named(folder_, "daily-");
    // 0 makes the newest backup look ages old, so a shop without one gets it five minutes after
    // the start.
    if (files.empty()) return 0;
    std::error_code ec;
    auto t = fs::last_write_time(files.back(), ec);
    if (ec) return 0;
    return duration_cast<seconds>(file_clock::to_sys(t).time_since_epoch()).count();
  };
  bool first = true;
  for (;;) {
    std::int64_t now = now_ts();
    system_clock::time_point next;
    // Tested in the first round alone. Later rounds wait for the set hour even if the last backup
    // failed.
    if (first && now - newest_daily_ts() > 24 * 3600) {
      next = system_clock::now() + minutes(5);
    } else {
      std::time_t t = static_cast<std::time_t>(now);
      std::tm tm{};
      localtime_r(&t, &tm);
      tm.tm_hour = hour;
      tm.tm_min = 0;
      tm.tm_sec = 0;
      std::time_t at = std::mktime(&tm);
      // With hour 3 at 14:00, today's 03:00 has passed and the next run is tomorrow. Equality also
      // counts as passed, so a wake-up exactly on the hour does not run twice.
      if (at <= t) {
        tm.tm_mday += 1;
        // Tomorrow may be on the other side of a clock change, so mktime works out daylight saving
        // afresh. It also turns day 32 into the first of the next month.
        tm.tm_isdst = -1;
        at = std::mktime(&tm);
      }
      next = system_clock::from_time_t(at);
    }
    first = false;
    {
      std::unique_lock<std::mutex> lock(wait_mu_);
      // True means stop() was called, false that the time has come. The lock is released before
      // the backup starts, so stop() can set its flag meanwhile.
      if (wake_.wait_until(lock, next, [&] { return stopping_; })) return;
    }
    try {
      // The connection is held for this backup alone and goes back before the next wait. A failure
      // is logged and the loop goes on to the next night.
      auto lease = db.acquire();
      take(*lease, "daily");
    } catch (const ApiError& e) {
      std::fprintf(stderr, "kavelo-server: automatic backup failed: %s\n", e.message.c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kavelo-server: automatic backup failed: %s\n", e.what());
    }
  }
}

void backup_before_upgrade(Conn& live, const std::string& db_path) {
  // Lives for this one call and starts no thread. A failed backup leaves as an exception, with a
  // message that says the shop file was not upgraded.
  AutoBackups backups(db_path);
  try {
    fs::path file = backups.take(live, "before-upgrade");
    std::fprintf(stderr, "kavelo-server: the shop file is kept as it was in %s before its upgrade\n", file.c_str());
  } catch (const ApiError& e) {
    throw std::runtime_error("no backup could be taken before upgrading the shop file, so it was left as it is: " +
                             e.message);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("no backup could be taken before upgrading the shop file, so it was left "
                                         "as it is: ") +
                             e.what());
  }
}

SchemaHooks shop_schema_hooks() {
  // The same hooks serve the live database and the unpacked copies that a restore brings up to
  // date.
  return {.before_upgrade = backup_before_upgrade, .after_steps = ledger::after_upgrade};
}

int restore_from_command_line(const std::string& archive, const std::string& db_path) {
  try {
    if (!fs::is_regular_file(archive)) {
      std::fprintf(stderr, "kavelo-server: no such backup file: %s\n", archive.c_str());
      return 1;
    }
    const bool pg = store::is_postgres_uri(db_path);
    fs::path parent = pg ? fs::path() : fs::path(db_path).parent_path();
    // Lets a backup be restored onto a machine where the folder for the shop file does not exist
    // yet.
    if (!parent.empty()) fs::create_directories(parent);
    Db db(db_path, shop_schema_hooks());
    auto live = db.acquire();
    AutoBackups backups(db_path);
    RestoreOptions o;
    // The archive may unpack to what the disk holds; deflate packs at most 1032:1.
    o.max_unpacked = file_size_or_zero(archive) * DEFLATE_MAX_RATIO;
    // Asked before the restore, as a database with no shop has nothing worth keeping.
    bool has_shop = live->scalar_int("SELECT COUNT(*) FROM shops") > 0;
    o.before_apply = [&] {
      if (!has_shop) return;
      // If this backup fails, its exception ends the restore before the live data is changed.
      fs::path kept = backups.take(*live, "before-restore");
      std::fprintf(stderr, "kavelo-server: the present shop file is kept in %s\n", kept.c_str());
    };
    if (pg) {
      restore_pg_backup(db_path, archive, o);
      std::fprintf(stderr, "kavelo-server: %s restored into the PostgreSQL database\n", archive.c_str());
    } else {
      restore_backup(*live, archive, o);
      std::fprintf(stderr, "kavelo-server: %s restored into %s\n", archive.c_str(), db_path.c_str());
    }
    return 0;
  } catch (const ApiError& e) {
    std::fprintf(stderr, "kavelo-server: %s\n", e.message.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kavelo-server: restore failed: %s\n", e.what());
    return 1;
  }
}

}  // namespace kavelo::server
