// Recording stand-in for the user interface: every call of shell/ui.h is
// kept so that tests can check what the code asked the window to do.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/ui.h"

struct FakeUi {
  std::mutex lock;  // guards everything below (workers post commands)
  std::vector<std::pair<int, std::intptr_t>> commands;  // in posting order
  std::map<int, bool> menuEnabled;
  std::map<int, bool> menuChecked;
  std::map<int, std::string> menuText;
  std::map<int, bool> barEnabled;
  std::map<int, std::string> barText;
  std::map<int, int> barValue;
  std::map<int, std::string> paneText;
  std::vector<std::pair<int, std::string>> paneHistory;  // every pane write
  std::vector<std::pair<std::string, std::string>> errorBoxes;  // caption, text
  std::vector<std::pair<std::string, std::string>> questions;   // caption, text of Ask_YesNo
  bool questionAnswer = false;                                   // what Ask_YesNo answers
  std::vector<RowBlit> blits;
  bool scrollBarsEnabled = true;
  std::uint32_t pictureCx = 0, pictureCy = 0;
  std::int32_t displayOrigin = 2700;
  std::int32_t clientWidth = 1000;
  int barFocusCount = 0;
  int barRepaintCount = 0;
  int quitRequests = 0;
};

// The one recording instance of the test process.
FakeUi& Fake_Ui();
// Forgets everything recorded and restores the defaults above.
void Fake_Ui_Reset();
// Copies of the recorded commands, taken under the lock.
std::vector<std::pair<int, std::intptr_t>> Fake_Ui_Commands();
std::vector<std::pair<std::string, std::string>> Fake_Ui_ErrorBoxes();
