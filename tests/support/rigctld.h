// A rigctld with Hamlib's dummy rig (model 1) on the loopback interface,
// started and stopped by the test, and the helpers to read it back with
// rigctl: the real Hamlib network server, without a rig.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

// A peer on 127.0.0.1 that takes connections and never says a word (a
// wrong port, a hung server): the kernel accepts for it, nobody reads or
// writes. Returns the listening socket (close it when done), −1 on failure;
// `port` its port.
inline int Silent_LocalPeer(int& port) {
  const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (peer < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(peer, 8) != 0 ||
      ::getsockname(peer, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(peer);
    return -1;
  }
  port = ntohs(address.sin_port);
  return peer;
}

// A port on 127.0.0.1 that was free a moment ago.
inline int Free_LocalPort() {
  int port = -1;
  const int s = Silent_LocalPeer(port);
  if (s < 0) return -1;
  ::close(s);
  return port;
}

// Whether a rigctld on the port serves a client: it answers a frequency
// query. Listening alone is not enough: under load a client that came
// while rigctld was still getting its rig ready had its connection reset.
inline bool Answers_Query(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  timeval limit{1, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::send(s, "f\n", 2, MSG_NOSIGNAL) == 2;
  char reply[64] = {};
  ok = ok && ::recv(s, reply, sizeof reply - 1, 0) > 0 && reply[0] >= '0' && reply[0] <= '9';
  ::close(s);
  return ok;
}

// A rigctld with the dummy rig on 127.0.0.1, started and stopped by its pid.
class Rigctld {
 public:
  // Tries a few free ports (another program may take one between our look
  // and rigctld's bind); false when none came up within seconds.
  bool Start() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = Free_LocalPort();
      if (port_ <= 0) continue;
      const std::string portText = std::to_string(port_);
      pid_ = ::fork();
      if (pid_ < 0) return false;
      if (pid_ == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
          ::dup2(null, 1);
          ::dup2(null, 2);
        }
        ::execlp("rigctld", "rigctld", "-m", "1", "-T", "127.0.0.1", "-t", portText.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
      }
      for (int wait = 0; wait < 100; ++wait) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          break;  // it ended (port taken, or no rigctld): try again
        }
        if (Answers_Query(port_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      Stop();
    }
    return false;
  }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int wait = 0; wait < 100; ++wait) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  ~Rigctld() { Stop(); }
  int Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int port_ = -1;
};

// Runs a command and returns what it printed; nullopt when it failed.
inline std::optional<std::string> Output_Of(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  if (::pclose(pipe) != 0) return std::nullopt;
  return text;
}

