/*
 * Stands in for the window in tests: calls that would change the user interface are written into
 * one shared FakeUi, and calls that ask it something are answered from values a test can set
 * there. Recording goes through Record, which holds the instance's lock while it runs the caller's
 * change. Tests begin with Fake_Ui_Reset, run the code, then look at what was kept.
 */
#include "support/fake_ui.h"

FakeUi& Fake_Ui() {
  // Built on the first call, which C++ makes safe even when several threads arrive at once.
  static FakeUi ui;
  return ui;
}

// Clears field by field because the mutex makes FakeUi unassignable, so a new field needs its line
// here too. The numbers repeat the defaults in the header and must match them.
void Fake_Ui_Reset() {
  FakeUi& ui = Fake_Ui();
  std::lock_guard<std::mutex> guard(ui.lock);
  ui.commands.clear();
  ui.menuEnabled.clear();
  ui.menuChecked.clear();
  ui.menuText.clear();
  ui.barEnabled.clear();
  ui.barText.clear();
  ui.barValue.clear();
  ui.paneText.clear();
  ui.paneHistory.clear();
  ui.errorBoxes.clear();
  ui.questions.clear();
  // Questions are answered No after a reset; a test that wants Yes sets it afterwards.
  ui.questionAnswer = false;
  ui.blits.clear();
  ui.scrollBarsEnabled = true;
  ui.pictureCx = ui.pictureCy = 0;
  ui.displayOrigin = 2700;
  ui.clientWidth = 1000;
  ui.barFocusCount = ui.barRepaintCount = ui.quitRequests = 0;
}

std::vector<std::pair<int, std::intptr_t>> Fake_Ui_Commands() {
  std::lock_guard<std::mutex> guard(Fake_Ui().lock);
  // The copy is made before the guard lets go, so workers may go on posting while the caller reads
  // it.
  return Fake_Ui().commands;
}

std::vector<std::pair<std::string, std::string>> Fake_Ui_ErrorBoxes() {
  std::lock_guard<std::mutex> guard(Fake_Ui().lock);
  return Fake_Ui().errorBoxes;
}

namespace {
// The lock is not recursive: an f that calls another function taking it would deadlock.
template <typename F>
void Record(F&& f) {
  std::lock_guard<std::mutex> guard(Fake_Ui().lock);
  f(Fake_Ui());
}
}  // namespace

void Post_Command(int command, std::intptr_t param) {
  Record([&](FakeUi& ui) { ui.commands.emplace_back(command, param); });
}
void Menu_Enable(int id, bool enabled) {
  Record([&](FakeUi& ui) { ui.menuEnabled[id] = enabled; });
}
void Menu_Check(int id, bool checked) {
  Record([&](FakeUi& ui) { ui.menuChecked[id] = checked; });
}
void Menu_SetText(int id, const std::string& text) {
  Record([&](FakeUi& ui) { ui.menuText[id] = text; });
}
void Bar_Enable(int id, bool enabled) {
  Record([&](FakeUi& ui) { ui.barEnabled[id] = enabled; });
}
void Bar_SetText(int id, const std::string& text) {
  Record([&](FakeUi& ui) { ui.barText[id] = text; });
}
void Bar_SetValue(int id, int value) {
  Record([&](FakeUi& ui) { ui.barValue[id] = value; });
}
void Bar_Focus() {
  Record([&](FakeUi& ui) { ++ui.barFocusCount; });
}
void Bar_Repaint() {
  Record([&](FakeUi& ui) { ++ui.barRepaintCount; });
}
void Pane_SetText(int id, const std::string& text) {
  Record([&](FakeUi& ui) {
    ui.paneText[id] = text;
    // The map keeps only the last text of a pane; the history also shows texts since overwritten.
    ui.paneHistory.emplace_back(id, text);
  });
}
void View_EnableScrollBars(bool enabled) {
  Record([&](FakeUi& ui) { ui.scrollBarsEnabled = enabled; });
}
void View_SetPictureSize(std::uint32_t cx, std::uint32_t cy) {
  Record([&](FakeUi& ui) {
    ui.pictureCx = cx;
    ui.pictureCy = cy;
  });
}
std::int32_t View_DisplayOrigin() {
  std::lock_guard<std::mutex> guard(Fake_Ui().lock);
  return Fake_Ui().displayOrigin;
}
std::int32_t View_ClientWidth() {
  std::lock_guard<std::mutex> guard(Fake_Ui().lock);
  return Fake_Ui().clientWidth;
}
void View_BlitRow(const RowBlit& blit) {
  Record([&](FakeUi& ui) { ui.blits.push_back(blit); });
}
void Show_ErrorBox(const std::string& caption, const std::string& text) {
  Record([&](FakeUi& ui) { ui.errorBoxes.emplace_back(caption, text); });
}
bool Ask_YesNo(const std::string& caption, const std::string& text) {
  bool answer = false;
  Record([&](FakeUi& ui) {
    ui.questions.emplace_back(caption, text);
    // Copied out under the lock, and returned at once without waiting for anyone.
    answer = ui.questionAnswer;
  });
  return answer;
}
void Request_Quit() {
  Record([&](FakeUi& ui) { ++ui.quitRequests; });
}
