// Links the Windows printer layers into a tiny program, so every Win32 and
// Winsock call they make is found in the import libraries.
#include "printing/transport.h"

int main() {
  kavelo::Spooler& spooler = kavelo::system_spooler();
  std::vector<std::string> names;
  std::string error;
  bool ok = spooler.available() && spooler.list(names, error);
  ok = ok && !spooler.default_printer().empty();
  ok = ok && spooler.write_raw("x", "Kavelo", "abc").ok;
  ok = ok && kavelo::tcp_send("127.0.0.1", 9100, "abc", 6000).ok;
  return ok ? 0 : 1;
}
