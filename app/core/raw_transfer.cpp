/*
 * Moves files to and from the server through ApiClient::raw_stream and turns what comes back into
 * results or thrown RawApiError values. Downloads collect the start of the body in a Received, and
 * check_download decides from it whether the reply is a file or an error. Uploads wrap the file in
 * a multipart body, either whole in memory or read piece by piece, and hand the reply to
 * interpret_reply. The remaining functions clean file names, choose content types and condense an
 * import report.
 */
#include "core/raw_transfer.h"

#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>

namespace kavelo {

namespace {

// Works byte by byte and keeps the length, so an offset found in the lowered copy also fits the
// original; parse_content_disposition relies on this.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
  // The size test comes first because the subtraction would wrap around for a tail longer than the
  // text.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not a
// valid one.
size_t utf8_len(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The high bits of the first byte give the length: 0xE0 >> 4 is 14, so three bytes. A
  // continuation byte such as 0x80 matches no case and gives 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // A sequence cut off by the end of the text is invalid too, which keeps the loop below within
  // bounds.
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  if (n == 2 && c < 0xC2) return 0;  // overlong
  return n;
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_len(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; nullopt on a broken escape.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must exist: "%41" passes with 2 < 3, while "%4" fails with 2 >= 2.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Together with the loop's own step this passes the three characters of the escape.
    i += 2;
  }
  return out;
}

// The header's parameters, split at ';' outside double quotes.
std::vector<std::string> split_params(std::string_view header) {
  std::vector<std::string> parts;
  std::string cur;
  bool quoted = false;
  for (size_t i = 0; i < header.size(); ++i) {
    char c = header[i];
    // The quote only switches the state and stays in the piece; parse_content_disposition removes
    // it from the value.
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted) {
      parts.push_back(trim(cur));
      cur.clear();
      continue;
    }
    cur.push_back(c);
  }
  parts.push_back(trim(cur));
  return parts;
}

// Keeps the last path component and replaces every character outside the
// safe set; one "_" per character, however many bytes it has.
std::string safe_name(std::string name) {
  // With one kind of slash left, Windows and Unix paths are cut alike: "C:\tmp\a.csv" becomes
  // "a.csv".
  std::replace(name.begin(), name.end(), '\\', '/');
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  std::string out;
  for (size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // isalnum depends on the locale and may accept bytes from 0x80 up, so the range is tested as
    // well.
    if (std::isalnum(c) && c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c == '.' || c == '_' || c == '-') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('_');
      size_t n = utf8_len(name, i);
      // An invalid byte counts as one character, so the loop moves forward on broken UTF-8 too.
      // The three bytes of "৳" give a single "_".
      i += n ? n : 1;
      continue;
    }
    ++i;
  }
  // Only ASCII is left in the result, so the cut cannot split a character.
  if (out.size() > 120) out.resize(120);
  // "." and ".." name folders, not files.
  if (out.find_first_not_of('.') == std::string::npos) return {};
  return out;
}

// Going through UTF-16 keeps non-ASCII paths intact whatever the system's 8-bit encoding is.
QString qpath(const std::filesystem::path& p) { return QString::fromStdU16String(p.u16string()); }

// A JSON envelope (an object with `ok`) where a file was expected. Only a
// reply that arrived whole in `head` is read.
bool is_envelope(const std::string& head, bool complete, const std::string& content_type) {
  if (!complete) return false;
  size_t first = head.find_first_not_of(" \t\r\n");
  // The type is matched as a prefix, so a charset after it does no harm. The '{' test finds
  // envelopes sent under another content type.
  bool looks_json = lower(content_type).rfind("application/json", 0) == 0 ||
                    (first != std::string::npos && head[first] == '{');
  if (!looks_json) return false;
  // Parsing with exceptions off gives a discarded value on bad text. That is no object, so the
  // reply counts as a file, as does valid JSON without `ok`.
  Json j = Json::parse(head, nullptr, false);
  return j.is_object() && j.contains("ok");
}

constexpr size_t HEAD_KEPT = 64 * 1024;

// What a download leaves for check_download. `size` counts the whole body and may exceed
// head.size(); comparing it with HEAD_KEPT tells whether `head` is the entire reply.
struct Received {
  RawReply reply;
  std::string head;       // the first HEAD_KEPT bytes of the body
  long long size = 0;
};

// Checks a finished download; throws the failure.
void check_download(const Received& got, const std::string& expect_prefix) {
  const RawReply& r = got.reply;
  // Expiry is tested before everything else, so the flag reaches the caller whatever the transport
  // and status say.
  if (r.session_expired) {
    RawApiError e = envelope_error(r.status, got.head);
    e.session_expired = true;
    throw e;
  }
  // Tested ahead of the status, so a failed transport is reported with status 0 whatever r.status
  // holds.
  if (!r.transport_ok) throw RawApiError{NETWORK_ERROR, 0};
  if (r.status >= 400) throw envelope_error(r.status, got.head);
  // A body of exactly 65536 bytes is still complete; at 65537 the head is only a part and is no
  // longer examined as an envelope.
  bool complete = got.size <= static_cast<long long>(HEAD_KEPT);
  if (is_envelope(got.head, complete, r.content_type)) {
    Json j = Json::parse(got.head, nullptr, false);
    // An envelope that reports success is still not the file that was asked for, and it carries no
    // error to show.
    if (truthy(field(j, "ok"))) throw RawApiError{GENERIC_ERROR, static_cast<int>(r.status)};
    throw envelope_error(r.status, got.head);
  }
  // A body shorter than the prefix fails as well. Only the head is compared, so a prefix must not
  // be longer than HEAD_KEPT.
  if (!expect_prefix.empty() && got.head.compare(0, expect_prefix.size(), expect_prefix) != 0)
    throw RawApiError{GENERIC_ERROR, static_cast<int>(r.status)};
}

// Unescaped, a quote would end the quoted name and a line break would start a new header line in
// the part.
std::string quote_name(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out.push_back(c);
  }
  return out;
}

std::string new_boundary() {
  // Each thread seeds and keeps its own generator, so concurrent uploads need no lock.
  static thread_local std::mt19937_64 rng(std::random_device{}());
  static const char* hex = "0123456789abcdef";
  std::string b = "----KaveloForm";
  // Fourteen fixed characters and 32 hex digits make 46, within the 70 that multipart allows for a
  // boundary.
  for (int i = 0; i < 32; ++i) b.push_back(hex[rng() % 16]);
  return b;
}

}  // namespace

std::string build_url(std::string_view root, std::string_view endpoint) {
  while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  while (!endpoint.empty() && endpoint.front() == '/') endpoint.remove_prefix(1);
  // "r//" and "/e" give "r/e"; an empty endpoint leaves the root with one slash at its end.
  return std::string(root) + "/" + std::string(endpoint);
}

std::vector<std::pair<std::string, std::string>> auth_headers(const std::string& token) {
  std::vector<std::pair<std::string, std::string>> h{{"Accept", "application/json"}};
  if (!token.empty()) h.emplace_back("Authorization", "Bearer " + token);
  return h;
}

RawApiError envelope_error(long status, const std::string& body) {
  // A body that is not JSON, such as an HTML error page, is no object after this parse and ends in
  // GENERIC_ERROR without a parse exception.
  Json j = Json::parse(body, nullptr, false);
  if (j.is_object()) {
    std::string err = text_of(field(j, "error"));
    if (!err.empty()) return RawApiError{err, static_cast<int>(status)};
  }
  return RawApiError{GENERIC_ERROR, static_cast<int>(status)};
}

DownloadedFile download_file(const ApiClient& api, const std::string& endpoint, const std::filesystem::path& dest,
                             const DownloadOptions& options) {
  // Opened before the request, so a destination that cannot be written fails without any network
  // traffic.
  QSaveFile file(qpath(dest));
  if (!file.open(QIODevice::WriteOnly)) throw RawApiError{GENERIC_ERROR, 0};
  Received got;
  bool write_failed = false;
  RawStreamHooks hooks;
  hooks.sink = [&](const char* data, size_t n) {
    // Takes only what still fits: with 65000 bytes held, a piece of 16384 adds 536. The file below
    // still gets the whole piece.
    if (got.head.size() < HEAD_KEPT) got.head.append(data, std::min(n, HEAD_KEPT - got.head.size()));
    got.size += static_cast<long long>(n);
    if (file.write(data, static_cast<qint64>(n)) != static_cast<qint64>(n)) {
      // Remembered separately, because the reply alone does not say that the disk, and not the
      // network, ended the transfer.
      write_failed = true;
      return false;
    }
    return true;
  };
  hooks.progress = options.progress;
  got.reply = api.raw_stream("GET", endpoint, options.params, {}, {}, true, options.timeout, hooks);
  try {
    if (write_failed) throw RawApiError{GENERIC_ERROR, 0};
    // Cancelled by the progress callback: no file, and no error text of
    // the network's.
    if (got.reply.aborted) throw RawApiError{GENERIC_ERROR, 0};
    check_download(got, options.expect_prefix);
  } catch (...) {
    // Drops the temporary file; `dest` keeps its former content.
    file.cancelWriting();
    throw;
  }
  // The one step that changes `dest`. QSaveFile also refuses here if an earlier write had failed.
  if (!file.commit()) throw RawApiError{GENERIC_ERROR, 0};
  // The server's file name is only passed on; the data already lies under `dest`.
  return DownloadedFile{parse_content_disposition(got.reply.content_disposition), got.reply.content_type, got.size};
}

Download download_bytes(const ApiClient& api, const std::string& endpoint, const DownloadOptions& options) {
  Received got;
  std::string bytes;
  RawStreamHooks hooks;
  hooks.sink = [&](const char* data, size_t n) {
    bytes.append(data, n);
    return true;
  };
  hooks.progress = options.progress;
  got.reply = api.raw_stream("GET", endpoint, options.params, {}, {}, true, options.timeout, hooks);
  got.size = static_cast<long long>(bytes.size());
  // A copy of the start, so that check_download can apply the same rules as for a streamed file.
  got.head = bytes.substr(0, HEAD_KEPT);
  // Tested before check_download, so that a cancelled transfer does not show up as a network
  // error.
  if (got.reply.aborted) throw RawApiError{GENERIC_ERROR, 0};
  check_download(got, options.expect_prefix);
  return Download{std::move(bytes), parse_content_disposition(got.reply.content_disposition),
                  got.reply.content_type};
}

MultipartBody build_multipart(const Json& fields, const std::string& file_field, const std::string& file_name,
                              const std::string& file_bytes) {
  std::string boundary;
  // The boundary must not occur in any part.
  do {
    boundary = new_boundary();
  } while (file_bytes.find(boundary) != std::string::npos);
  std::string body;
  if (fields.is_object()) {
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      // A null field is left out entirely, not sent as an empty value.
      if (it.value().is_null()) continue;
      body += "--" + boundary + "\r\n";
      body += "Content-Disposition: form-data; name=\"" + quote_name(it.key()) + "\"\r\n\r\n";
      body += text_of(it.value()) + "\r\n";
    }
  }
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"" + quote_name(file_field) + "\"; filename=\"" +
          quote_name(file_name) + "\"\r\n";
  // The empty line after the headers starts the content, so further part headers must go before
  // it.
  body += "Content-Type: " + mime_for_filename(file_name) + "\r\n\r\n";
  body += file_bytes;
  // This first line break belongs to the delimiter, so the file does not grow by two bytes. The
  // final "--" marks the end of all parts.
  body += "\r\n--" + boundary + "--\r\n";
  return MultipartBody{"multipart/form-data; boundary=" + boundary, std::move(body)};
}

Json upload_multipart(const ApiClient& api, const std::string& endpoint, const std::string& file_field,
                      const std::string& file_name, const std::string& file_bytes, const Json& fields, long timeout,
                      const ProgressFn& progress) {
  // The body is a second full copy of the file in memory, which upload_multipart_file avoids.
  MultipartBody mp = build_multipart(fields, file_field, file_name, file_bytes);
  RawStreamHooks hooks;
  hooks.progress = progress;
  RawReply r = api.raw_stream("POST", endpoint, Json::object(), mp.body, mp.content_type, true, timeout, hooks);
  if (r.session_expired) {
    RawApiError e = envelope_error(r.status, r.body);
    e.session_expired = true;
    throw e;
  }
  // A cancelled upload must stop here, since interpret_reply is not told about the abort.
  if (r.aborted) throw RawApiError{GENERIC_ERROR, 0};
  // The envelope decides, whatever the status.
  return interpret_reply(r.transport_ok, r.status, r.body);
}

Json upload_multipart_file(const ApiClient& api, const std::string& endpoint, const std::string& file_field,
                           const std::string& file_name, const std::filesystem::path& local, const Json& fields,
                           long timeout, const ProgressFn& progress) {
  std::error_code ec;
  // The error_code form does not throw; a failure here and a failed open end in the same error
  // below.
  const auto size = std::filesystem::file_size(local, ec);
  std::ifstream in(local, std::ios::binary);
  if (ec || !in) throw RawApiError{GENERIC_ERROR, 0};
  // The multipart frame around the file: built once with a marker where the
  // file's bytes go, then sent as head, file, tail.
  const std::string marker = "\x01kavelo-file-bytes-" + std::to_string(reinterpret_cast<std::uintptr_t>(&in)) + "\x01";
  // The marker takes the place of the file's bytes only. The real file name is still passed, so
  // name and content type in the part header are right.
  MultipartBody mp = build_multipart(fields, file_field, file_name, marker);
  const size_t at = mp.body.find(marker);
  if (at == std::string::npos) throw RawApiError{GENERIC_ERROR, 0};
  const std::string head = mp.body.substr(0, at);
  const std::string tail = mp.body.substr(at + marker.size());
  const unsigned long long file_size = static_cast<unsigned long long>(size);
  // These counters live outside the reader because it is called repeatedly and must resume where
  // the last call stopped.
  unsigned long long head_sent = 0, file_sent = 0, tail_sent = 0;
  bool file_failed = false;
  RawStreamHooks hooks;
  hooks.progress = progress;
  // Fixed before sending: a head of 200, a file of 1000 and a tail of 50 bytes announce 1250.
  hooks.body_size = static_cast<long long>(head.size() + file_size + tail.size());
  // Returns the number of bytes placed in `buf`, 0 at the end or -1 on failure. Each call serves
  // one section only, so it may fill less than `n` while more is to come.
  hooks.body_reader = [&](char* buf, size_t n) -> long long {
    if (head_sent < head.size()) {
      size_t k = std::min<size_t>(n, head.size() - head_sent);
      std::memcpy(buf, head.data() + head_sent, k);
      head_sent += k;
      return static_cast<long long>(k);
    }
    if (file_sent < file_size) {
      // Capped by the size measured before the transfer, so the body does not run past the
      // announced body_size.
      size_t want = static_cast<size_t>(std::min<unsigned long long>(n, file_size - file_sent));
      in.read(buf, static_cast<std::streamsize>(want));
      // A short read is no error; the next call continues from file_sent.
      const auto got = static_cast<size_t>(in.gcount());
      if (got == 0) {  // the file became shorter while it was sent
        file_failed = true;
        return -1;
      }
      file_sent += got;
      return static_cast<long long>(got);
    }
    if (tail_sent < tail.size()) {
      size_t k = std::min<size_t>(n, tail.size() - tail_sent);
      std::memcpy(buf, tail.data() + tail_sent, k);
      tail_sent += k;
      return static_cast<long long>(k);
    }
    return 0;
  };
  // The body argument stays empty because the hooks' reader supplies the bytes.
  RawReply r = api.raw_stream("POST", endpoint, Json::object(), std::string(), mp.content_type, true, timeout, hooks);
  if (r.session_expired) {
    RawApiError e = envelope_error(r.status, r.body);
    e.session_expired = true;
    throw e;
  }
  // file_failed is tested before the reply is interpreted, so a file that shrank is not reported
  // as a network error.
  if (r.aborted || file_failed) throw RawApiError{GENERIC_ERROR, 0};
  return interpret_reply(r.transport_ok, r.status, r.body);
}

std::string parse_content_disposition(std::string_view header) {
  if (trim(header).empty()) return {};
  std::string name;
  for (const std::string& piece : split_params(header)) {
    std::string low = lower(piece);
    // The prefix lengths, 10 here and 9 below, are the offsets used to cut the values out of the
    // original piece.
    if (low.rfind("filename*=", 0) == 0) {
      std::string v = trim(std::string_view(piece).substr(10));
      // charset'language'value (RFC 5987): the charset and language go.
      size_t first = v.find('\'');
      size_t second = first == std::string::npos ? first : v.find('\'', first + 1);
      // "UTF-8''r%20x.csv" leaves "r%20x.csv", which ends up as "r_x.csv". Without two apostrophes
      // the whole value is decoded.
      if (second != std::string::npos) v = v.substr(second + 1);
      std::optional<std::string> decoded = percent_decode(v);
      // A broken extended name gives no name at all, even if a plain one was read before it.
      if (!decoded || !valid_utf8(*decoded)) return {};
      name = *decoded;
      // Stopping here lets the extended form win over a plain one on either side of it.
      break;
    }
    if (low.rfind("filename=", 0) == 0) {
      std::string v = trim(std::string_view(piece).substr(9));
      v.erase(std::remove(v.begin(), v.end(), '"'), v.end());
      name = v;
    }
  }
  // Cleaning must follow the decoding, because an escape such as %2F can bring in a slash. A
  // quoted "a;b.csv" becomes "a_b.csv".
  return safe_name(name);
}

std::string mime_for_filename(std::string_view file_name) {
  // Lowered first, so "PHOTO.JPG" is image/jpeg as well.
  std::string n = lower(file_name);
  if (ends_with(n, ".jpg") || ends_with(n, ".jpeg")) return "image/jpeg";
  if (ends_with(n, ".png")) return "image/png";
  if (ends_with(n, ".webp")) return "image/webp";
  if (ends_with(n, ".gif")) return "image/gif";
  if (ends_with(n, ".csv")) return "text/csv";
  if (ends_with(n, ".xlsx")) return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  return "application/octet-stream";
}

bool is_import_filename(std::string_view file_name) {
  std::string n = lower(file_name);
  return ends_with(n, ".csv") || ends_with(n, ".xlsx");
}

std::string base_file_name(std::string_view path) {
  size_t at = path.find_last_of("/\\");
  // A path that ends in a slash gives an empty name.
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

ImportSummary import_summary(const Json& result) {
  ImportSummary s;
  s.created = whole_or(field(result, "created"), 0);
  s.updated = whole_or(field(result, "updated"), 0);
  const Json& skipped = field(result, "skipped");
  if (skipped.is_array()) {
    for (const Json& entry : skipped) {
      // An entry with row 7 and reason "no name" becomes "7: no name"; an entry that is no object
      // is shown as its plain text.
      if (entry.is_object())
        s.skipped_lines.push_back(std::to_string(whole_or(field(entry, "row"), 0)) + ": " +
                                  text_of(field(entry, "reason")));
      else
        s.skipped_lines.push_back(text_of(entry));
    }
  }
  // Counted from the collected lines, so number and list agree; when `skipped` is not an array,
  // the count is 0.
  s.skipped = static_cast<long long>(s.skipped_lines.size());
  s.stock_set = truthy(field(result, "stock_set"));
  s.stock_changed = whole_or(field(result, "stock_changed"), 0);
  return s;
}

}  // namespace kavelo
