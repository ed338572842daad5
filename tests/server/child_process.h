// kavelo-server as a child process of a test: started with arguments, its
// port read from the line it prints, stopped with SIGTERM or killed with
// SIGKILL; and any program run to its end with its output.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kavelo::server::testing {

inline std::string server_binary() {
  if (const char* env = std::getenv("KAVELO_SERVER_BIN"); env && *env) return env;
#ifdef KAVELO_SERVER_BIN
  return KAVELO_SERVER_BIN;
#else
  return "kavelo-server";
#endif
}

// Starts `program args...` with stdout and stderr into `out_file`; -1 when
// it could not be started.
inline pid_t spawn(const std::string& program, const std::vector<std::string>& args, const std::string& out_file) {
  // Everything the child needs is made before the fork: the test's other
  // threads may hold the allocator's lock at that moment.
  std::vector<std::string> copy = args;
  std::string prog = program;
  std::vector<char*> argv;
  argv.push_back(prog.data());
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const char* out = out_file.c_str();
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
  int fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::dup2(fd, 1);
    ::dup2(fd, 2);
  }
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a program to its end: its exit status (-1 when killed by a signal or
// not started) and what it printed.
inline int run_program(const std::string& program, const std::vector<std::string>& args, std::string& output,
                       const std::string& out_file) {
  pid_t pid = spawn(program, args, out_file);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  output = read_file(out_file);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ChildServer {
 public:
  // `--db DB --listen 127.0.0.1:0 --quiet --no-nightly-backup` plus `extra`;
  // port() is 0 when it did not come up within a minute.
  ChildServer(const std::string& db, const std::string& log_file, const std::vector<std::string>& extra = {})
      : log_(log_file) {
    std::vector<std::string> args = {"--db", db, "--listen", "127.0.0.1:0", "--quiet", "--no-nightly-backup"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The child empties its log only once it runs: until then the line of an
    // earlier server written to the same file would be read as this one's,
    // and its port (closed by now) would refuse every connection.
    std::remove(log_.c_str());
    pid_ = spawn(server_binary(), args, log_);
    static const std::regex re("listening on http://[^:]+:(\\d+)");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
      std::smatch m;
      std::string seen = read_file(log_);
      if (std::regex_search(seen, m, re)) {
        port_ = std::stoi(m[1]);
        return;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~ChildServer() { stop(); }
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;

  int port() const { return port_; }
  std::string log() const { return read_file(log_); }
  // The power cord: no chance to finish anything.
  void kill9() { end(SIGKILL); }
  void stop() { end(SIGTERM); }

 private:
  void end(int sig) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  std::string log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace kavelo::server::testing
