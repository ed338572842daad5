// The print spooler on Linux and other Unix systems: CUPS. A receipt
// printer set up as a raw queue takes the ESC/POS bytes unchanged; the
// printer list and the default printer are CUPS's destinations. The server
// is CUPS's usual choice (CUPS_SERVER, client.conf, the local scheduler).
#include "printing/transport.h"

#if __has_include(<cups/cups.h>)

#include <cups/cups.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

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

// The queue's own state, asked before a job goes in: a stopped (paused or
// disabled) queue, one that refuses jobs, or one whose printer reports
// itself offline would keep the job and print nothing. "" when the queue
// takes jobs, or when it cannot be asked (creating the job then says why).
std::string queue_refusal(http_t* http, const std::string& printer) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                   printer.c_str());
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  static const char* const wanted[] = {"printer-state", "printer-is-accepting-jobs", "printer-state-reasons",
                                       "printer-state-message"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, wanted);
  ipp_t* reply = cupsDoRequest(http, request, "/");
  if (!reply) return {};
  std::string refusal;
  if (ippGetStatusCode(reply) <= IPP_STATUS_OK_EVENTS_COMPLETE) {
    ipp_attribute_t* state = ippFindAttribute(reply, "printer-state", IPP_TAG_ENUM);
    ipp_attribute_t* accepting = ippFindAttribute(reply, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
    ipp_attribute_t* message = ippFindAttribute(reply, "printer-state-message", IPP_TAG_TEXT);
    bool offline = false;
    if (ipp_attribute_t* reasons = ippFindAttribute(reply, "printer-state-reasons", IPP_TAG_KEYWORD))
      for (int i = 0; i < ippGetCount(reasons); ++i) {
        const char* r = ippGetString(reasons, i, nullptr);
        if (r && std::string_view(r).rfind("offline", 0) == 0) offline = true;
      }
    if (state && ippGetInteger(state, 0) == IPP_PSTATE_STOPPED)
      refusal = "printer stopped: " + printer;
    else if (accepting && !ippGetBoolean(accepting, 0))
      refusal = "printer not accepting jobs: " + printer;
    else if (offline)
      refusal = "printer offline: " + printer;
    const char* why = message ? ippGetString(message, 0, nullptr) : nullptr;
    if (!refusal.empty() && why && *why) refusal += std::string(" (") + why + ")";
  }
  ippDelete(reply);
  return refusal;
}

// The job's state as the scheduler sees it (0 when it cannot be asked).
int job_state(http_t* http, int job) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/jobs/%d", job);
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
  ipp_t* reply = cupsDoRequest(http, request, "/");
  int state = 0;
  if (reply) {
    if (ipp_attribute_t* a = ippFindAttribute(reply, "job-state", IPP_TAG_ENUM)) state = ippGetInteger(a, 0);
    ippDelete(reply);
  }
  return state;
}

std::atomic<int> g_follow_ms{SPOOLER_FOLLOW_MS};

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
    if (std::string refusal = queue_refusal(http, printer); !refusal.empty()) return {false, refusal};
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
    return follow(http, printer, job, data.size());
  }

 private:
  // A job is printed when the scheduler has handed all of it to the
  // printer, not when the queue took it. A job still in the queue after the
  // bound (held, waiting for a printer that is off) is taken back, so that
  // it cannot come out later beside the copy that is sent again.
  static PrintResult follow(http_t* http, const std::string& printer, int job, std::size_t bytes) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(spooler_follow_ms(g_follow_ms.load(), bytes));
    int state = 0;
    for (;;) {
      state = job_state(http, job);
      if (state == IPP_JSTATE_COMPLETED) return {true, ""};
      if (state == IPP_JSTATE_CANCELED || state == IPP_JSTATE_ABORTED)
        return {false, "print job " + std::to_string(job) + " was " +
                           (state == IPP_JSTATE_CANCELED ? "cancelled" : "aborted") + " on " + printer};
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    cupsCancelJob2(http, printer.c_str(), job, 0);
    std::string why = state == IPP_JSTATE_HELD ? "held" : state == IPP_JSTATE_STOPPED ? "stopped" : "waiting";
    return {false, "not printed: job " + std::to_string(job) + " still " + why + " in the queue of " + printer};
  }
};

}  // namespace

Spooler& system_spooler() {
  static CupsSpooler spooler;
  return spooler;
}

void set_spooler_follow_ms(int ms) { g_follow_ms = ms; }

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

void set_spooler_follow_ms(int) {}

}  // namespace kavelo

#endif
