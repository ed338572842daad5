// File transfers that are not JSON calls: downloads (exports, templates,
// backups) and multipart uploads (imports, images, logos, restores). They
// run on the API client's own transport (its connection pool, root and
// bearer token) and, like every call, only on worker threads.
#pragma once

#include "core/api_client.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavelo {

// Failures are ApiError values (message: the server's text or one of the
// markers NETWORK_ERROR / GENERIC_ERROR; status: 0 when no reply came), so
// run_async hands them to a page's error path like any other call.
using RawApiError = ApiError;

inline constexpr long RAW_TIMEOUT = 60;  // seconds: to connect, and of silence

// Bytes moved so far and the expected total (0 when unknown). Runs on the
// worker thread; returning false cancels the transfer.
using ProgressFn = std::function<bool(long long done, long long total)>;

// The root without trailing slashes, one slash, the endpoint without
// leading slashes.
std::string build_url(std::string_view root, std::string_view endpoint);

// "Accept: application/json", and the bearer token when there is one.
std::vector<std::pair<std::string, std::string>> auth_headers(const std::string& token);

// The error of a refused transfer: the body's `error` text when the body is
// a JSON object with one, else GENERIC_ERROR; `status` as given.
RawApiError envelope_error(long status, const std::string& body);

struct DownloadOptions {
  Json params = Json::object();  // query parameters
  long timeout = RAW_TIMEOUT;
  ProgressFn progress;
  // When not empty, the file must start with these bytes (e.g. "PK\x03\x04"
  // for a ZIP archive); anything else is GENERIC_ERROR and no file.
  std::string expect_prefix;
};

struct DownloadedFile {
  std::string file_name;     // from Content-Disposition, cleaned; may be empty
  std::string content_type;  // may be empty
  long long size = 0;
};

// GET `endpoint` and stream the reply into a temporary file beside `dest`,
// which replaces `dest` only when the whole reply arrived and was accepted.
// No reply: NETWORK_ERROR with status 0. A status of 400 or more, or a JSON
// envelope that is not `ok` (whatever its status): envelope_error. A file
// that cannot be written: GENERIC_ERROR. On any failure `dest` is untouched.
DownloadedFile download_file(const ApiClient& api, const std::string& endpoint, const std::filesystem::path& dest,
                             const DownloadOptions& options = {});

// The same rules, kept in memory (small files only).
struct Download {
  std::string bytes;
  std::string file_name;
  std::string content_type;
};
Download download_bytes(const ApiClient& api, const std::string& endpoint, const DownloadOptions& options = {});

// One multipart/form-data body (RFC 7578): the plain fields, then one file
// part. Field and file names have '"', CR and LF percent-encoded.
struct MultipartBody {
  std::string content_type;  // "multipart/form-data; boundary=..."
  std::string body;
};
MultipartBody build_multipart(const Json& fields, const std::string& file_field, const std::string& file_name,
                              const std::string& file_bytes);

// POST the file (and `fields`, values in their text form) to `endpoint`.
// The reply must be the envelope: `ok` true gives its `data` record (an
// empty record when `data` is not one). No reply: NETWORK_ERROR, status 0;
// a body that is not JSON: GENERIC_ERROR; otherwise the envelope's `error`
// text or GENERIC_ERROR, with the reply's status.
Json upload_multipart(const ApiClient& api, const std::string& endpoint, const std::string& file_field,
                      const std::string& file_name, const std::string& file_bytes,
                      const Json& fields = Json::object(), long timeout = RAW_TIMEOUT, const ProgressFn& progress = {});

// The same, with the file read from `local` in pieces while it is sent (a
// backup of some hundred MB is never held in memory). A file that cannot be
// read, or changes its size while it is sent: GENERIC_ERROR.
Json upload_multipart_file(const ApiClient& api, const std::string& endpoint, const std::string& file_field,
                           const std::string& file_name, const std::filesystem::path& local,
                           const Json& fields = Json::object(), long timeout = RAW_TIMEOUT,
                           const ProgressFn& progress = {});

// A safe bare file name from a Content-Disposition header (RFC 6266, with
// the filename* form winning), or "" when none can be had: path parts are
// dropped, characters other than A-Z a-z 0-9 . _ - become "_", at most 120
// characters, and a name of dots alone is no name.
std::string parse_content_disposition(std::string_view header);

// Content type of an upload by the file name's ending.
std::string mime_for_filename(std::string_view file_name);

// True for names ending in .csv or .xlsx, in any letter case.
bool is_import_filename(std::string_view file_name);

// Last path component of a local file name (either slash).
std::string base_file_name(std::string_view path);

// What products_import.php reports, as the result dialog shows it.
struct ImportSummary {
  long long created = 0;
  long long updated = 0;
  long long skipped = 0;
  std::vector<std::string> skipped_lines;  // "row: reason", or a plain text entry
  bool stock_set = false;       // the stock was taken from the file (as asked)
  long long stock_changed = 0;  // products whose stock that changed
};
ImportSummary import_summary(const Json& result);

}  // namespace kavelo
