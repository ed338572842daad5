// The Windows print spooler: raw jobs to a named printer, the printer list
// and the default printer. Plain Win32 (wide-character calls, UTF-8 at the
// edges); no Qt, so it compiles on its own with MinGW.
#include "printing/transport.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwchar>
#include <string>
#include <vector>

namespace kavelo {

namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int len = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(len), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), len);
  return out;
}

std::string narrow(const wchar_t* text, size_t size) {
  if (!text || size == 0) return {};
  int len = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), out.data(), len, nullptr, nullptr);
  return out;
}

std::string narrow(const wchar_t* text) { return text ? narrow(text, std::wcslen(text)) : std::string(); }

// "<call>: <system text> (<code>)" for the calling thread's last error.
std::string error_text(const char* call, DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string text = n ? narrow(buf, n) : std::string();
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "error";
  return std::string(call) + ": " + text + " (" + std::to_string(code) + ")";
}

class PrinterHandle {
 public:
  PrinterHandle() = default;
  ~PrinterHandle() {
    if (handle_) ClosePrinter(handle_);  // errors of the close are of no use
  }
  PrinterHandle(const PrinterHandle&) = delete;
  PrinterHandle& operator=(const PrinterHandle&) = delete;
  HANDLE* out() { return &handle_; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

// The printer's own state, asked before a job goes in: paused, offline
// (also "use printer offline"), in error, out of paper or waiting for a
// person would keep the job and print nothing. "" when it takes jobs or
// cannot be asked (the job then reports what goes wrong).
std::string printer_refusal(HANDLE printer, const std::string& name) {
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  if (needed == 0) return {};
  std::vector<BYTE> buffer(needed);
  if (!GetPrinterW(printer, 2, buffer.data(), needed, &needed)) return {};
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  const DWORD status = info->Status;
  if (status & PRINTER_STATUS_PAUSED) return "printer paused: " + name;
  if ((status & (PRINTER_STATUS_OFFLINE | PRINTER_STATUS_NOT_AVAILABLE)) ||
      (info->Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE))
    return "printer offline: " + name;
  if (status & PRINTER_STATUS_PENDING_DELETION) return "printer being removed: " + name;
  if (status & (PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_PAPER_JAM | PRINTER_STATUS_PAPER_PROBLEM |
                PRINTER_STATUS_DOOR_OPEN | PRINTER_STATUS_USER_INTERVENTION | PRINTER_STATUS_ERROR))
    return "printer needs attention: " + name;
  return {};
}

std::atomic<int> g_follow_ms{SPOOLER_FOLLOW_MS};

// A job is printed when the spooler has handed all of it to the printer:
// it left the queue, or stays there marked printed. A job still waiting
// after the bound (or in error) is taken back and reported, so that it
// cannot come out later beside the copy that is sent again.
PrintResult follow(HANDLE printer, DWORD job, const std::string& name, std::size_t bytes) {
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(spooler_follow_ms(g_follow_ms.load(), bytes));
  DWORD status = 0;
  for (;;) {
    DWORD needed = 0;
    GetJobW(printer, job, 1, nullptr, 0, &needed);
    if (needed == 0) {
      // Gone from the queue: printed (or removed by someone, which the
      // spooler does not tell apart).
      if (GetLastError() == ERROR_INVALID_PARAMETER) return {true, ""};
    } else {
      std::vector<BYTE> buffer(needed);
      if (!GetJobW(printer, job, 1, buffer.data(), needed, &needed)) {
        if (GetLastError() == ERROR_INVALID_PARAMETER) return {true, ""};
      } else {
        status = reinterpret_cast<const JOB_INFO_1W*>(buffer.data())->Status;
        if (status & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE)) return {true, ""};
        if (status & (JOB_STATUS_DELETED | JOB_STATUS_DELETING))
          return {false, "print job " + std::to_string(job) + " was deleted on " + name};
      }
    }
    if (std::chrono::steady_clock::now() >= until) break;
    Sleep(100);
  }
  SetJobW(printer, job, 0, nullptr, JOB_CONTROL_DELETE);
  const char* why = (status & JOB_STATUS_PAUSED)                                         ? "paused"
                    : (status & (JOB_STATUS_OFFLINE | JOB_STATUS_BLOCKED_DEVQ))          ? "waiting for an offline printer"
                    : (status & (JOB_STATUS_ERROR | JOB_STATUS_PAPEROUT | JOB_STATUS_USER_INTERVENTION)) ? "in error"
                                                                                          : "waiting";
  return {false, "not printed: job " + std::to_string(job) + " still " + why + " in the queue of " + name};
}

class WinSpooler final : public Spooler {
 public:
  bool available() const override { return true; }

  bool list(std::vector<std::string>& names, std::string& error) override {
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0;
    DWORD returned = 0;
    if (!EnumPrintersW(flags, nullptr, 1, nullptr, 0, &needed, &returned)) {
      DWORD code = GetLastError();
      if (code != ERROR_INSUFFICIENT_BUFFER) {
        error = error_text("EnumPrinters", code);
        return false;
      }
    }
    if (needed == 0) return true;  // no printers at all
    std::vector<BYTE> buffer(needed);
    if (!EnumPrintersW(flags, nullptr, 1, buffer.data(), needed, &needed, &returned)) {
      error = error_text("EnumPrinters", GetLastError());
      return false;
    }
    const auto* info = reinterpret_cast<const PRINTER_INFO_1W*>(buffer.data());
    for (DWORD i = 0; i < returned; ++i)
      if (info[i].pName && *info[i].pName) names.push_back(narrow(info[i].pName));
    return true;
  }

  std::string default_printer() override {
    DWORD size = 0;
    GetDefaultPrinterW(nullptr, &size);
    if (size == 0) return {};
    std::wstring name(size, L'\0');
    if (!GetDefaultPrinterW(name.data(), &size)) return {};
    return narrow(name.c_str());
  }

  PrintResult write_raw(const std::string& printer, const std::string& job_name, std::string_view data) override {
    std::wstring wprinter = widen(printer);
    std::wstring wjob = widen(job_name);
    std::wstring datatype = L"RAW";

    PrinterHandle handle;
    if (!OpenPrinterW(wprinter.data(), handle.out(), nullptr))
      return {false, error_text("OpenPrinter", GetLastError())};
    if (std::string refusal = printer_refusal(handle.get(), printer); !refusal.empty()) return {false, refusal};

    DOC_INFO_1W doc{};
    doc.pDocName = wjob.data();
    doc.pOutputFile = nullptr;
    doc.pDatatype = datatype.data();
    const DWORD job = StartDocPrinterW(handle.get(), 1, reinterpret_cast<LPBYTE>(&doc));
    if (job == 0) return {false, error_text("StartDocPrinter", GetLastError())};

    // From here a failure drops the job, so half a receipt never prints.
    auto abort_with = [&](const char* call) {
      DWORD code = GetLastError();
      AbortPrinter(handle.get());
      return PrintResult{false, error_text(call, code)};
    };
    if (!StartPagePrinter(handle.get())) return abort_with("StartPagePrinter");
    size_t done = 0;
    while (done < data.size()) {
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
      DWORD written = 0;
      if (!WritePrinter(handle.get(), const_cast<char*>(data.data() + done), chunk, &written))
        return abort_with("WritePrinter");
      if (written == 0) {
        SetLastError(ERROR_WRITE_FAULT);
        return abort_with("WritePrinter");
      }
      done += written;
    }
    if (!EndPagePrinter(handle.get())) return abort_with("EndPagePrinter");
    if (!EndDocPrinter(handle.get())) return {false, error_text("EndDocPrinter", GetLastError())};
    return follow(handle.get(), job, printer, data.size());
  }
};

}  // namespace

Spooler& system_spooler() {
  static WinSpooler spooler;
  return spooler;
}

void set_spooler_follow_ms(int ms) { g_follow_ms = ms; }

}  // namespace kavelo
