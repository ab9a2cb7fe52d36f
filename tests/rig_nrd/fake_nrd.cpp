/*
 * Runs the receiver's end of a pseudo-terminal for tests. Starting opens both sides and launches a
 * thread, which gathers incoming bytes, cuts them into commands at each carriage return and
 * answers them one by one. A command is recorded first, then answered by the test's script or,
 * failing that, from the stored tuning and memories. The thread and the test share the command
 * list, tuning, memories and script under one mutex. Hanging up ends the thread and closes the
 * master, while stopping also closes the slave.
 */
#include "fake_nrd.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

std::string FakeNrd_Format(const char* format, long a, long b = 0, long c = 0, long d = 0,
                           long e = 0, long f = 0) {
  char text[64];
  // Formats that use fewer than six values leave the rest unread, which printf allows.
  std::snprintf(text, sizeof text, format, a, b, c, d, e, f);
  return text;
}

// The receiver's behaviour: set commands change the tuning and get no
// answer; queries are answered from it. Called with the lock held.
std::string FakeNrd_Receiver(FakeNrd& fake, const std::string& command) {
  FakeNrdTuning& t = fake.tuning;
  const char* arg = command.c_str() + 1;
  switch (command[0]) {
    case 'A': t.settingA = std::atoi(arg); return "";
    case 'B': t.filter = std::atoi(arg); return "";
    case 'D': t.mode = std::atoi(arg); return "";
    case 'F': t.frequency = std::atol(arg); return "";
    case 'G': t.settingG = std::atoi(arg); return "";
    case 'N': t.settingN = std::atoi(arg); return "";
    case 'W': t.valueW = std::atoi(arg); return "";
    case 'P': t.valueP = std::atoi(arg); return "";
    // Fixed widths let the reader find fields by position: A 2, B 1, D 6, 7880000 Hz and G 3 give
    // "I216078800003\r", 14 characters.
    case 'I':
      return FakeNrd_Format("I%1ld%1ld%1ld%08ld%1ld\r", t.settingA, t.filter, t.mode, t.frequency,
                            t.settingG);
    case 'M': return FakeNrd_Format("M%03ld\r", t.signal);
    case 'Q': return std::string("Q") + t.flag + "\r";
    case 'K': {
      // "K" ccc A B D FFFFFFFF G: kept as the line that "L" recalls.
      int channel = std::atoi(command.substr(1, 3).c_str());
      // The 15 characters kept are three of channel, one each of A, B and D, eight of frequency
      // and one of G.
      fake.memories[channel] = "L" + command.substr(1, 15) + "\r";
      return "";
    }
    case 'L': {
      int channel = std::atoi(command.substr(1, 3).c_str());
      auto stored = fake.memories.find(channel);
      // An empty channel ends its line after the channel number.
      return stored != fake.memories.end() ? stored->second : "L" + command.substr(1, 3) + "\r";
    }
    default: return "";  // H0, H1 and anything unknown
  }
}

void FakeNrd_Answer(FakeNrd& fake, const std::string& command) {
  std::string reply;
  {
    std::lock_guard<std::mutex> guard(fake.lock);
    fake.commands.push_back(command);
    std::optional<std::string> scripted;
    // The script runs with the lock held, so it must not call functions here that take the same
    // mutex.
    if (fake.script) scripted = fake.script(command);
    reply = scripted ? *scripted : FakeNrd_Receiver(fake, command);
  }
  // Waiters wake before the reply is written, so a command being listed does not mean that its
  // answer has arrived.
  fake.heard.notify_all();
  std::size_t done = 0;
  while (done < reply.size()) {
    ssize_t n = ::write(fake.master, reply.data() + done, reply.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // The master is non-blocking; when its buffer is full, wait up to 50 ms for room and carry
      // on from the bytes already sent.
      pollfd p{fake.master, POLLOUT, 0};
      ::poll(&p, 1, 50);
    } else {
      return;
    }
  }
}

void FakeNrd_Run(FakeNrd& fake) {
  std::string pending;
  while (fake.running.load()) {
    pollfd p{fake.master, POLLIN, 0};
    // The 20 ms limit makes the loop look at the running flag again even when the line is quiet.
    if (::poll(&p, 1, 20) <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(fake.master, buffer, sizeof buffer);
    if (n <= 0) continue;
    pending.append(buffer, static_cast<std::size_t>(n));
    // One read may hold several commands or only part of one; an unfinished tail stays in pending
    // for the next read.
    for (std::size_t end; (end = pending.find('\r')) != std::string::npos;) {
      std::string command = pending.substr(0, end + 1);
      pending.erase(0, end + 1);
      FakeNrd_Answer(fake, command);
    }
  }
}

}  // namespace

bool FakeNrd_Start(FakeNrd& fake) {
  fake.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // On failure, descriptors already opened stay in the struct, where FakeNrd_Stop finds and closes
  // them.
  if (fake.master < 0) return false;
  char name[256];
  if (::grantpt(fake.master) != 0 || ::unlockpt(fake.master) != 0 ||
      ::ptsname_r(fake.master, name, sizeof name) != 0)
    return false;
  fake.slavePath = name;
  fake.slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fake.slave < 0) return false;
  fake.running = true;
  fake.thread = std::thread(FakeNrd_Run, std::ref(fake));
  return true;
}

void FakeNrd_HangUp(FakeNrd& fake) {
  fake.running = false;
  // The thread must be gone before the descriptor it polls is closed. A second call finds nothing
  // to join or close, so FakeNrd_Stop may follow a hang-up.
  if (fake.thread.joinable()) fake.thread.join();
  if (fake.master >= 0) ::close(fake.master);
  fake.master = -1;
}

void FakeNrd_Stop(FakeNrd& fake) {
  FakeNrd_HangUp(fake);
  if (fake.slave >= 0) ::close(fake.slave);
  fake.slave = -1;
}

void FakeNrd_Script(FakeNrd& fake, FakeNrdScript script) {
  std::lock_guard<std::mutex> guard(fake.lock);
  fake.script = std::move(script);
}

std::vector<std::string> FakeNrd_WaitCommands(FakeNrd& fake, std::size_t count) {
  std::unique_lock<std::mutex> guard(fake.lock);
  // The predicate also covers commands heard before the wait began. After a timeout the caller
  // simply gets a shorter list.
  fake.heard.wait_for(guard, std::chrono::seconds(5), [&] { return fake.commands.size() >= count; });
  return fake.commands;
}

void FakeNrd_ClearCommands(FakeNrd& fake) {
  std::lock_guard<std::mutex> guard(fake.lock);
  fake.commands.clear();
}
