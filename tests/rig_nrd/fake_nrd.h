// A fake JRC NRD-535 on a pseudo-terminal. The driver opens the slave side
// like a serial port; a thread reads its commands on the master side,
// records them and answers the way the receiver does, or as a test scripts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// What the receiver is tuned to; set commands change it, queries report it.
struct FakeNrdTuning {
  int settingA = 0;
  int filter = 0;
  int mode = 0;
  long frequency = 0;  // hertz
  int settingG = 0;
  int settingN = 0;
  int valueW = 0;
  int valueP = 0;
  int signal = 120;    // raw S-meter reading
  char flag = '0';
};

// A test's own answer to a command (its trailing "\r" included): a reply to
// send ("" sends nothing), or nullopt to answer like the receiver.
using FakeNrdScript = std::function<std::optional<std::string>(const std::string& command)>;

struct FakeNrd {
  int master = -1;
  int slave = -1;  // held open so that the line never hangs up between the driver's open and close
  std::string slavePath;
  std::thread thread;
  std::atomic<bool> running{false};
  std::mutex lock;  // guards everything below
  std::condition_variable heard;
  std::vector<std::string> commands;  // every command heard, "\r" included
  FakeNrdTuning tuning;
  std::map<int, std::string> memories;  // channel -> the 17-character memory line
  FakeNrdScript script;
};

// Opens the pseudo-terminal and starts answering. false when no pty is available.
bool FakeNrd_Start(FakeNrd& fake);
// Stops answering and closes both sides.
void FakeNrd_Stop(FakeNrd& fake);
// Closes the master side: the line hangs up under the driver.
void FakeNrd_HangUp(FakeNrd& fake);
// Replaces the scripted answers (an empty function: the receiver's own).
void FakeNrd_Script(FakeNrd& fake, FakeNrdScript script);
// Waits until `count` commands have been heard in all (at most 5 s) and
// returns every command heard so far.
std::vector<std::string> FakeNrd_WaitCommands(FakeNrd& fake, std::size_t count);
// Forgets the commands heard so far.
void FakeNrd_ClearCommands(FakeNrd& fake);
