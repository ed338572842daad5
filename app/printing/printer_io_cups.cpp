// The print spooler on Linux and other Unix systems: CUPS. A receipt
// printer set up as a raw queue takes the ESC/POS bytes unchanged; the
// printer list and the default printer are CUPS's destinations. The server
// is CUPS's usual choice (CUPS_SERVER, client.conf, the local scheduler).
#include "printing/transport.h"

#if __has_include(<cups/cups.h>)

#include <cups/cups.h>

#include <algorithm>

namespace kavelo {

namespace {

std::string cups_error() {
  const char* text = cupsLastErrorString();
  return text && *text ? std::string(text) : std::string("CUPS error ") + std::to_string(int(cupsLastError()));
}

// Why a job could not be created, in words a cashier can act on: CUPS
// itself says "No such file or directory" both for a missing queue and for
// a scheduler that is not running.
std::string create_job_error(const std::string& printer) {
  const std::string error = cups_error();
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000, nullptr);
  if (!http) return std::string("print service not reachable: ") + cupsServer();
  cups_dest_t* dest = cupsGetNamedDest(http, printer.c_str(), nullptr);
  const bool missing = !dest && cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
  if (dest) cupsFreeDests(1, dest);
  httpClose(http);
  return missing ? "printer not found: " + printer : error;
}

class CupsSpooler final : public Spooler {
 public:
  bool available() const override { return true; }

  bool list(std::vector<std::string>& names, std::string& error) override {
    cups_dest_t* dests = nullptr;
    int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    // "Not found" with no destinations is an empty list, not a failure.
    if (count == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
      error = cups_error();
      cupsFreeDests(count, dests);
      return false;
    }
    for (int i = 0; i < count; ++i)
      if (dests[i].name && !dests[i].instance) names.emplace_back(dests[i].name);
    cupsFreeDests(count, dests);
    return true;
  }

  std::string default_printer() override {
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (!dest) return {};
    std::string name = dest->name ? dest->name : "";
    cupsFreeDests(1, dest);
    return name;
  }

  PrintResult write_raw(const std::string& printer, const std::string& job_name, std::string_view data) override {
    http_t* http = CUPS_HTTP_DEFAULT;
    const int job = cupsCreateJob(http, printer.c_str(), job_name.c_str(), 0, nullptr);
    if (job == 0) return {false, create_job_error(printer)};

    auto fail = [&] {
      std::string error = cups_error();
      cupsCancelJob2(http, printer.c_str(), job, 0);  // never print half a job
      return PrintResult{false, error};
    };
    if (cupsStartDocument(http, printer.c_str(), job, job_name.c_str(), CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE)
      return fail();
    size_t done = 0;
    while (done < data.size()) {
      const size_t chunk = std::min<size_t>(data.size() - done, 64 * 1024);
      if (cupsWriteRequestData(http, data.data() + done, chunk) != HTTP_STATUS_CONTINUE) {
        cupsFinishDocument(http, printer.c_str());
        return fail();
      }
      done += chunk;
    }
    if (cupsFinishDocument(http, printer.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE) return fail();
    return {true, ""};
  }
};

}  // namespace

Spooler& system_spooler() {
  static CupsSpooler spooler;
  return spooler;
}

}  // namespace kavelo

#else  // neither the Win32 spooler nor CUPS: every spooler job reports so

namespace kavelo {

namespace {

class NoSpooler final : public Spooler {
 public:
  bool available() const override { return false; }
  bool list(std::vector<std::string>&, std::string& error) override {
    error = SPOOLER_UNAVAILABLE;
    return false;
  }
  std::string default_printer() override { return {}; }
  PrintResult write_raw(const std::string&, const std::string&, std::string_view) override {
    return {false, SPOOLER_UNAVAILABLE};
  }
};

}  // namespace

Spooler& system_spooler() {
  static NoSpooler spooler;
  return spooler;
}

}  // namespace kavelo

#endif
