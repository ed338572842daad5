// File downloads and multipart uploads against a small HTTP server inside
// the test on loopback.
#include "core/config.h"
#include "core/raw_transfer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

using namespace kavelo;
namespace fs = std::filesystem;

namespace {

// A loopback server that passes each GET and POST under /api/ to one handler. The handler runs on
// the server's threads, so what it captures by reference must outlive the Peer; the tests declare
// those variables first.
class Peer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  explicit Peer(Handler h) : handler(std::move(h)) {
    server.Get(R"(/api/(.*))", [this](const httplib::Request& q, httplib::Response& r) { handler(q, r); });
    server.Post(R"(/api/(.*))", [this](const httplib::Request& q, httplib::Response& r) { handler(q, r); });
    // Binding to any free port happens before the thread starts, so the port is known when the
    // constructor returns. The wait below makes sure that the server is running before a test
    // sends its first request.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~Peer() {
    // Stopping ends the listen loop, and only then can join return. A std::thread destroyed while
    // still joinable would terminate the process.
    server.stop();
    thread.join();
  }
  Handler handler;
  httplib::Server server;
  int port = 0;
  std::thread thread;
};

// A client with its own settings file in a temporary folder. Members are destroyed in reverse
// order: the api goes first, then the settings it was built from, and the folder last.
struct Client {
  QTemporaryDir dir;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<ApiClient> api;
  Client(int port, std::string token = "secret-token-42") {
    settings = std::make_unique<Settings>(fs::path(dir.path().toStdString()) / "settings.json");
    // The base holds no /api, while the Peer answers only below /api/, so the client has to add
    // that part itself.
    settings->set("server_base", "http://127.0.0.1:" + std::to_string(port));
    api = std::make_unique<ApiClient>(*settings, token);
  }
  fs::path file(const std::string& name) const { return fs::path(dir.path().toStdString()) / name; }
};

std::string read(const fs::path& p) {
  // Binary mode keeps line endings as they are, so contents compare byte for byte. A file that
  // cannot be opened reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next line runs.
void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Runs a call that must throw and hands back its error. If nothing is thrown it records a test
// failure and returns an empty error, so the caller's checks still run. Other exception types pass
// through.
RawApiError fails(const std::function<void()>& call) {
  try {
    call();
  } catch (const RawApiError& e) {
    return e;
  }
  ADD_FAILURE() << "the transfer did not fail";
  return {};
}

// Files in a folder other than settings.json: what a failed download left.
std::vector<std::string> leftovers(const Client& c) {
  std::vector<std::string> names;
  // The settings file and old.csv belong to the tests themselves, so any other name is something a
  // download left behind.
  for (const auto& e : fs::directory_iterator(c.dir.path().toStdString()))
    if (e.path().filename() != "settings.json" && e.path().filename() != "old.csv")
      names.push_back(e.path().filename().string());
  return names;
}

}  // namespace

TEST(RawRules, UrlsHeadersAndTypes) {
  // Exactly one slash joins base and path, however many the two bring along.
  EXPECT_EQ(build_url("https://shop.example/api/", "/products_export.php"),
            "https://shop.example/api/products_export.php");
  EXPECT_EQ(build_url("https://shop.example/api//", "x.php"), "https://shop.example/api/x.php");
  EXPECT_EQ(build_url("http://h/api", "x.php"), "http://h/api/x.php");

  auto h = auth_headers("abc");
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0], std::make_pair(std::string("Accept"), std::string("application/json")));
  EXPECT_EQ(h[1].second, "Bearer abc");
  // Without a token there is no Authorization header at all, only Accept.
  EXPECT_EQ(auth_headers("").size(), 1u);

  // The type follows the extension in any letter case. "png" has no dot, so it has no extension
  // and gets the general binary type.
  const std::pair<const char*, const char*> types[] = {
      {"PHOTO.JPG", "image/jpeg"}, {"a.jpeg", "image/jpeg"}, {"logo.Png", "image/png"},
      {"x.webp", "image/webp"},    {"x.gif", "image/gif"},   {"list.CSV", "text/csv"},
      {"book.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"data.bin", "application/octet-stream"},              {"png", "application/octet-stream"}};
  for (const auto& [name, type] : types) EXPECT_EQ(mime_for_filename(name), type) << name;

  EXPECT_TRUE(is_import_filename("Products.XLSX"));
  EXPECT_TRUE(is_import_filename("a.csv"));
  // Only the last extension counts, so "a.csv.zip" is no import file.
  EXPECT_FALSE(is_import_filename("a.csv.zip"));
  EXPECT_FALSE(is_import_filename("xlsx"));
  // Backslashes split a path on every platform, since the names may come from Windows.
  EXPECT_EQ(base_file_name("C:\\Users\\মালিক\\logo.png"), "logo.png");
  EXPECT_EQ(base_file_name("/home/a/b.zip"), "b.zip");

  RawApiError e = envelope_error(403, R"({"ok": false, "error": "অনুমতি নেই"})");
  EXPECT_EQ(e.message, "অনুমতি নেই");
  EXPECT_EQ(e.status, 403);
  // A body that is not the JSON envelope must not reach the user as a message; the general text
  // takes its place, and envelope_error is still given the status.
  EXPECT_EQ(envelope_error(502, "<html>bad gateway</html>").message, GENERIC_ERROR);
}

TEST(RawRules, ContentDispositionGivesASafeBareName) {
  // Each character outside the plain set becomes one underscore: four Bengali code points and a
  // space give the five in "_____list.csv". Folders are cut off with either kind of slash, and
  // ".." leaves no name. A semicolon inside quotes belongs to the name and does not end the
  // parameter. Long names stop at 120 characters.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"attachment", ""},
      {R"(attachment; filename="prod list.csv")", "prod_list.csv"},
      // filename* wins, wherever it stands; its charset and language go.
      {R"(attachment; filename="plain.csv"; filename*=UTF-8''%E0%A6%AA%E0%A6%A3%E0%A7%8D%E0%A6%AF list.csv)",
       "_____list.csv"},
      {R"(attachment; filename*=UTF-8'bn'r%C3%A9sum%C3%A9.xlsx; filename="later.csv")", "r_sum_.xlsx"},
      {R"(attachment; filename="C:\Users\owner\Desktop\list.csv")", "list.csv"},
      {R"(attachment; filename="../../etc/passwd")", "passwd"},
      {R"(attachment; filename="..")", ""},
      {R"(attachment; FILENAME="upper.csv")", "upper.csv"},
      {R"(attachment; filename="a;b.csv")", "a_b.csv"},
      // A broken escape or bytes that are not UTF-8 give no name.
      {"attachment; filename*=UTF-8''bad%zz.csv", ""},
      {"attachment; filename*=UTF-8''%FF%FE.csv", ""},
      {"attachment; filename=" + std::string(200, 'a'), std::string(120, 'a')},
  };
  for (const auto& [header, name] : cases) EXPECT_EQ(parse_content_disposition(header), name) << header;
}

TEST(RawRules, ImportSummaryLines) {
  // The counts may arrive as numbers or text, and skipped is the length of the list. An entry
  // without a row is shown as row 0, and a plain text entry becomes a line as it stands.
  Json result = Json::parse(R"({"created": 4, "updated": "2", "skipped": [
      {"row": 3, "reason": "নাম নেই"}, {"row": 7, "reason": "দাম ভুল"}, {"reason": "?"}, "ফাইলের শেষে খালি সারি"]})");
  ImportSummary s = import_summary(result);
  EXPECT_EQ(s.created, 4);
  EXPECT_EQ(s.updated, 2);
  EXPECT_EQ(s.skipped, 4);
  EXPECT_EQ(s.skipped_lines, (std::vector<std::string>{"3: নাম নেই", "7: দাম ভুল", "0: ?", "ফাইলের শেষে খালি সারি"}));
  ImportSummary none = import_summary(Json::object());
  EXPECT_EQ(none.created + none.updated + none.skipped, 0);
}

TEST(Download, StreamsTheWholeFileIntoPlace) {
  // The 17 extra bytes keep the size off a round block limit, so a lost last piece would show.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, out of step with blocks sized by powers of two. A block
  // that is swapped or written twice therefore changes the content.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  std::atomic<int> calls{0};
  std::string seen_auth, seen_format;
  Peer peer([&](const httplib::Request& req, httplib::Response& res) {
    ++calls;
    seen_auth = req.get_header_value("Authorization");
    seen_format = req.get_param_value("format");
    res.set_header("Content-Disposition", R"(attachment; filename="kavelo products.xlsx")");
    res.set_content(big, "application/octet-stream");
  });
  Client c(peer.port);
  fs::path dest = c.file("out.xlsx");
  // The destination already exists and must be replaced by the new content.
  write(dest, "old");
  long long last_done = 0, last_total = 0;
  DownloadOptions opt;
  opt.params = {{"format", "xlsx"}};
  // The callback gets the bytes done and the total, and returns true to carry on. Its last call
  // has to report the full size.
  opt.progress = [&](long long done, long long total) {
    last_done = done;
    last_total = total;
    return true;
  };
  DownloadedFile got = download_file(*c.api, "/products_export.php", dest, opt);
  EXPECT_EQ(seen_auth, "Bearer secret-token-42");
  EXPECT_EQ(seen_format, "xlsx");
  // The server's name is cleaned and handed back only as information; the file itself is written
  // to dest.
  EXPECT_EQ(got.file_name, "kavelo_products.xlsx");
  EXPECT_EQ(got.content_type, "application/octet-stream");
  EXPECT_EQ(got.size, static_cast<long long>(big.size()));
  EXPECT_EQ(read(dest), big);
  EXPECT_EQ(last_done, static_cast<long long>(big.size()));
  EXPECT_EQ(last_total, static_cast<long long>(big.size()));

  // The in-memory download must give the same bytes and cleaned name as the one to disk.
  Download mem = download_bytes(*c.api, "products_template.php");
  EXPECT_EQ(mem.bytes, big);
  EXPECT_EQ(mem.file_name, "kavelo_products.xlsx");
}

TEST(Download, FailuresLeaveTheOldFileAndNoTemporaryOne) {
  // The handler reads mode through a reference, so each case changes the server's answer just
  // before its request.
  std::string mode;
  Peer peer([&](const httplib::Request&, httplib::Response& res) {
    if (mode == "error_status") {
      res.status = 403;
      res.set_content(R"({"ok": false, "error": "শুধু মালিক"})", "application/json");
    } else if (mode == "html_status") {
      res.status = 502;
      res.set_content("<html>bad gateway</html>", "text/html");
    } else if (mode == "envelope_200") {
      res.set_content(R"({"ok": false, "error": "ব্যাকআপ তৈরি হয়নি"})", "application/json");
    } else if (mode == "envelope_as_file") {
      res.set_content(R"({"ok": false})", "application/octet-stream");
    } else if (mode == "not_zip") {
      res.set_content("<html>login</html>", "application/zip");
    } else if (mode == "cut") {
      // Promises 1 MiB, sends 64 KiB, then drops the connection.
      res.set_content_provider(1024 * 1024, "application/zip", [](size_t offset, size_t, httplib::DataSink& sink) {
        // Returning false here makes the server drop the connection, well short of the length it
        // announced.
        if (offset >= 64 * 1024) return false;
        std::string chunk(64 * 1024, 'P');
        sink.write(chunk.data(), chunk.size());
        return true;
      });
    }
  });
  Client c(peer.port);
  fs::path dest = c.file("old.csv");
  write(dest, "keep me");
  DownloadOptions zip;
  // These four bytes open a ZIP file. A download given this prefix must start with them, which
  // exposes a login page sent under a ZIP type.
  zip.expect_prefix = std::string("PK\x03\x04", 4);
  // Each case holds the mode, the options, the expected message and the expected status. An
  // envelope with ok false fails even with status 200, and even when it is labelled as a binary
  // file. The cut transfer reports status 0, although its headers had arrived, because it counts
  // as a network failure.
  const std::tuple<std::string, DownloadOptions, std::string, int> cases[] = {
      {"error_status", DownloadOptions{}, "শুধু মালিক", 403},
      {"html_status", DownloadOptions{}, GENERIC_ERROR, 502},
      {"envelope_200", DownloadOptions{}, "ব্যাকআপ তৈরি হয়নি", 200},
      {"envelope_as_file", DownloadOptions{}, GENERIC_ERROR, 200},
      {"not_zip", zip, GENERIC_ERROR, 200},
      {"cut", DownloadOptions{}, NETWORK_ERROR, 0},
  };
  for (const auto& [m, opt, message, status] : cases) {
    mode = m;
    RawApiError e = fails([&] { download_file(*c.api, "backup.php", dest, opt); });
    EXPECT_EQ(e.message, message) << m;
    EXPECT_EQ(e.status, status) << m;
    // The token must not find its way into text that a user may see.
    EXPECT_EQ(e.message.find("secret-token-42"), std::string::npos);
    EXPECT_EQ(read(dest), "keep me") << m;
    EXPECT_TRUE(leftovers(c).empty()) << m << ": " << (leftovers(c).empty() ? "" : leftovers(c)[0]);
  }

  // Cancelled from the progress callback: nothing written.
  mode = "cut";
  DownloadOptions cancel;
  // The callback agrees while nothing has arrived and refuses at the first bytes, so the cancel
  // falls in the middle of the transfer. It gives the general error, not the network one.
  cancel.progress = [](long long done, long long) { return done == 0; };
  EXPECT_EQ(fails([&] { download_file(*c.api, "backup.php", dest, cancel); }).message, GENERIC_ERROR);
  EXPECT_EQ(read(dest), "keep me");

  // A folder that cannot be written to.
  EXPECT_EQ(fails([&] { download_file(*c.api, "backup.php", c.file("missing/dir/x.zip")); }).message, GENERIC_ERROR);
}

TEST(Download, NoServerIsANetworkError) {
  int port;
  {
    // This server lives only for the inner block. Once it is gone its port has no listener, and
    // connecting to it fails.
    Peer closed([](const httplib::Request&, httplib::Response&) {});
    port = closed.port;
  }
  Client c(port);
  RawApiError e = fails([&] { download_file(*c.api, "backup.php", c.file("b.zip")); });
  EXPECT_EQ(e.message, NETWORK_ERROR);
  EXPECT_EQ(e.status, 0);
  EXPECT_FALSE(fs::exists(c.file("b.zip")));
  EXPECT_EQ(fails([&] { upload_multipart(*c.api, "restore.php", "file", "b.zip", "PK"); }).message, NETWORK_ERROR);
}

TEST(Upload, MultipartPartsArriveIntact) {
  httplib::Request seen;
  Peer peer([&](const httplib::Request& req, httplib::Response& res) {
    // The request is copied, because the checks run after the handler has returned.
    seen = req;
    res.set_content(R"({"ok": true, "data": {"created": 1}})", "application/json");
  });
  Client c(peer.port);
  // Binary bytes with CR LF, dashes and a would-be boundary inside.
  std::string bytes = std::string("\x89PNG\r\n\x1a\n\0\0", 10) + "\r\n------KaveloForm\r\n--\r\n" + std::string(70000, 'z');
  long long up_done = 0;
  Json data = upload_multipart(*c.api, "product_image.php", "image", "ছবি \"১\".png", bytes,
                               {{"id", 42}, {"note", "দুই লাইন\r\nনোট"}}, RAW_TIMEOUT,
                               [&](long long done, long long) {
                                 up_done = done;
                                 return true;
                               });
  EXPECT_EQ(data, Json::parse(R"({"created": 1})"));
  EXPECT_EQ(seen.get_header_value("Authorization"), "Bearer secret-token-42");
  EXPECT_EQ(seen.get_header_value("Accept"), "application/json");
  ASSERT_TRUE(seen.has_file("image"));
  httplib::MultipartFormData f = seen.get_file_value("image");
  EXPECT_EQ(f.content, bytes);
  EXPECT_EQ(f.content_type, "image/png");
  // Quotes in the file name are sent as %22, since a bare quote would end the name inside the
  // part's header. The Bengali letters stay as UTF-8.
  EXPECT_EQ(f.filename, "ছবি %22১%22.png");
  EXPECT_EQ(seen.get_file_value("id").content, "42");
  EXPECT_EQ(seen.get_file_value("note").content, "দুই লাইন\r\nনোট");
  // Progress counts the whole body, with fields and boundaries, so it may exceed the size of the
  // file.
  EXPECT_GE(up_done, static_cast<long long>(bytes.size()));
}

// A file sent from the disk in pieces arrives byte for byte, with its
// fields, as the in-memory upload sends it; a missing file sends nothing.
TEST(Upload, AFileIsSentInPiecesIntact) {
  httplib::Request seen;
  int calls = 0;
  Peer peer([&](const httplib::Request& req, httplib::Response& res) {
    seen = req;
    ++calls;
    res.set_content(R"({"ok": true, "data": {"restored": true}})", "application/json");
  });
  Client c(peer.port);
  std::string bytes = std::string("PK\x03\x04\0\r\n--", 9);
  // The product wraps around, which is well defined for unsigned numbers. The shift then yields
  // changing bytes, so pieces sent in the wrong order would be noticed.
  for (unsigned k = 0; k < 3u * 1024 * 1024; ++k) bytes.push_back(static_cast<char>((k * 7919u) >> 3));
  const fs::path local = c.file("কাভেলো ব্যাকআপ.zip");
  write(local, bytes);
  std::vector<long long> done;
  long long total = 0;
  Json data = upload_multipart_file(*c.api, "restore.php", "file", "কাভেলো ব্যাকআপ.zip", local, {{"note", "এক"}},
                                    RAW_TIMEOUT, [&](long long d, long long t) {
                                      done.push_back(d);
                                      total = t;
                                      return true;
                                    });
  EXPECT_EQ(data, Json::parse(R"({"restored": true})"));
  ASSERT_TRUE(seen.has_file("file"));
  EXPECT_EQ(seen.get_file_value("file").content, bytes);
  EXPECT_EQ(seen.get_file_value("file").filename, "কাভেলো ব্যাকআপ.zip");
  EXPECT_EQ(seen.get_file_value("note").content, "এক");
  // The total given to the callback is the length of the whole multipart body, and it has to match
  // the header, so it must be worked out before the body is sent. The last progress value reaches
  // it exactly.
  EXPECT_EQ(seen.get_header_value("Content-Length"), std::to_string(total));
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.back(), total);
  EXPECT_GT(total, static_cast<long long>(bytes.size()));

  // A file that cannot be opened fails before any request goes out. The error is therefore the
  // general one, and the call count stays at 1.
  EXPECT_EQ(fails([&] { upload_multipart_file(*c.api, "restore.php", "file", "x.zip", c.file("missing.zip")); }).message,
            GENERIC_ERROR);
  EXPECT_EQ(calls, 1);
}

TEST(Upload, TheEnvelopeDecides) {
  int status = 200;
  std::string body, type = "application/json";
  Peer peer([&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, type.c_str());
  });
  Client c(peer.port);
  // Each call sends the same small upload, and only the answer set in status, body and type
  // changes between calls.
  auto up = [&] { return upload_multipart(*c.api, "logo_upload.php", "logo", "l.png", "x"); };
  // An envelope with ok true succeeds even with status 500. Its data is an array rather than an
  // object, so the caller gets an empty object.
  status = 500, body = R"({"ok": true, "data": [1]})";
  EXPECT_EQ(up(), Json::object());
  // Here the status says success and the envelope says failure; the envelope wins, and the error
  // keeps status 200.
  status = 200, body = R"({"ok": false, "error": "ছবি খুব বড়"})";
  RawApiError e = fails(up);
  EXPECT_EQ(e.message, "ছবি খুব বড়");
  EXPECT_EQ(e.status, 200);
  // Without a readable envelope the upload fails with the general message, and the status 413 is
  // kept for the caller.
  status = 413, body = "<html><h1>Too large</h1></html>", type = "text/html";
  e = fails(up);
  EXPECT_EQ(e.message, GENERIC_ERROR);
  EXPECT_EQ(e.status, 413);
}

TEST(Transfers, RefusedTokenEndsTheSessionOnce) {
  Peer peer([](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_content(R"({"ok": false, "error": "আবার লগইন করুন"})", "application/json");
  });
  Client c(peer.port);
  int expired = 0;
  std::string told;
  // The handler is told which token was refused, along with the server's message.
  c.api->set_unauthorized_handler([&](const std::string& token, const std::string& message) {
    ++expired;
    told = message;
    EXPECT_EQ(token, "secret-token-42");
  });
  RawApiError e = fails([&] { download_file(*c.api, "backup.php", c.file("b.zip")); });
  EXPECT_TRUE(e.session_expired);
  EXPECT_EQ(e.status, 401);
  e = fails([&] { upload_multipart(*c.api, "restore.php", "file", "b.zip", "PK"); });
  EXPECT_TRUE(e.session_expired);
  // The download and the upload were each refused once, and each called the handler once, which
  // makes two.
  EXPECT_EQ(expired, 2);
  EXPECT_FALSE(fs::exists(c.file("b.zip")));
}
