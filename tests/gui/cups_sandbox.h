// A CUPS scheduler of the test's own: its own configuration, spool and
// socket in a scratch directory (the machine's CUPS is not touched), a
// queue "kivotest" with the generic PostScript driver whose device writes
// to a file. CUPS_SERVER points this process at it. Started once per test
// program on first use; stopped by its pid when the program ends.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class CupsSandbox {
 public:
  static CupsSandbox& Get() {
    static CupsSandbox sandbox;
    return sandbox;
  }
  bool usable() const { return pid_ > 0 && why_.empty(); }
  const std::string& why() const { return why_; }
  std::string Output() const { return dir_ + "/out.prn"; }

  // Lines of the page log: one per finished job, "kivotest USER JOB [DATE]
  // total PAGES - HOST TITLE - -".
  std::vector<std::string> Page_Log() const {
    std::ifstream in(dir_ + "/log/page_log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The "copies" attribute the scheduler keeps for job `id` (from its
  // control file), or -1.
  int Job_Copies(int id) const {
    char name[32];
    std::snprintf(name, sizeof name, "/spool/c%05d", id);
    std::ifstream in(dir_ + name, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An IPP integer attribute: tag 0x21, name length, name, value length 4.
    const std::string key = std::string("\x21\x00\x06", 3) + "copies" + std::string("\x00\x04", 2);
    const std::size_t at = bytes.find(key);
    if (at == std::string::npos || at + key.size() + 4 > bytes.size()) return -1;
    const auto* v = reinterpret_cast<const unsigned char*>(bytes.data() + at + key.size());
    return static_cast<int>(v[0] << 24 | v[1] << 16 | v[2] << 8 | v[3]);
  }

  // The first document of job `id` as the scheduler received it.
  std::string Job_Document(int id) const {
    char name[32];
    std::snprintf(name, sizeof name, "/spool/d%05d-001", id);
    return dir_ + name;
  }

  // Waits until `jobs` jobs are in the page log and none is pending.
  bool Wait_Jobs(std::size_t jobs, int seconds = 60) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (Page_Log().size() >= jobs && Shell("lpstat -o kivotest 2>/dev/null").empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  static std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
      ::pclose(p);
    }
    return out;
  }

  ~CupsSandbox() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

 private:
  CupsSandbox() {
    if (::access("/usr/sbin/cupsd", X_OK) != 0) {
      why_ = "cupsd is not installed (Debian package cups)";
      return;
    }
    dir_ = "/tmp/kivo-cups-" + std::to_string(::getpid());
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    for (const char* sub : {"", "/spool", "/spool/tmp", "/cache", "/state", "/log", "/ppd"}) {
      std::filesystem::create_directories(dir_ + sub, ec);
      // The scheduler hands work to filters that run as another user.
      ::chmod((dir_ + sub).c_str(), 0777);
    }
    const std::string socket = dir_ + "/cups.sock";
    std::ofstream(dir_ + "/cupsd.conf") << "Listen " << socket << "\nLogLevel warn\nWebInterface No\nBrowsing No\n"
                                        // Job records on disk at once, not half a minute later.
                                        << "DirtyCleanInterval 0\n"
                                        // The documents as the program sent them, for pdfinfo.
                                        << "PreserveJobFiles Yes\n"
                                        << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                        // No administrator to ask: a user who is not root may add the queue.
                                        << "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
    std::ofstream(dir_ + "/cups-files.conf")
        << "FileDevice Yes\nServerRoot " << dir_ << "\nRequestRoot " << dir_ << "/spool\nTempDir " << dir_
        << "/spool/tmp\nCacheDir " << dir_ << "/cache\nStateDir " << dir_ << "/state\nAccessLog " << dir_
        << "/log/access_log\nErrorLog " << dir_ << "/log/error_log\nPageLog " << dir_ << "/log/page_log\n";
    ::setenv("CUPS_SERVER", socket.c_str(), 1);

    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      const std::string conf = dir_ + "/cupsd.conf", files = dir_ + "/cups-files.conf";
      ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (Shell("lpstat -r 2>/dev/null").find("is running") == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) {
        why_ = "the test's cupsd did not start";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string add = "lpadmin -p kivotest -E -v file://" + Output() +
                            " -m drv:///sample.drv/generic.ppd -D 'KIVO Testdrucker' 2>&1";
    Shell(add);
    if (Shell("lpstat -p kivotest 2>&1").find("enabled") == std::string::npos) why_ = "no queue kivotest";
  }

  pid_t pid_ = -1;
  std::string dir_;
  std::string why_;
};
