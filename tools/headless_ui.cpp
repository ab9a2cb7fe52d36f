// The user interface of kivo-decode (see headless_ui.h and shell/ui.h).
#include "tools/headless_ui.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "shell/ui.h"

namespace {

std::mutex queueLock;
std::vector<PostedCommand> queue;  // guarded by queueLock
int errorBoxes = 0;                // guarded by queueLock

}  // namespace

std::vector<PostedCommand> Headless_TakeCommands() {
  std::lock_guard<std::mutex> guard(queueLock);
  std::vector<PostedCommand> taken;
  taken.swap(queue);
  return taken;
}

int Headless_ErrorCount() {
  std::lock_guard<std::mutex> guard(queueLock);
  return errorBoxes;
}

void Post_Command(int command, std::intptr_t param) {
  std::lock_guard<std::mutex> guard(queueLock);
  queue.push_back(PostedCommand{command, param});
}

void Menu_Enable(int, bool) {}
void Menu_Check(int, bool) {}
void Menu_SetText(int, const std::string&) {}
void Bar_Enable(int, bool) {}
void Bar_SetText(int, const std::string&) {}
void Bar_SetValue(int, int) {}
void Bar_Focus() {}
void Bar_Repaint() {}
void Pane_SetText(int, const std::string&) {}
void View_EnableScrollBars(bool) {}
void View_SetPictureSize(std::uint32_t, std::uint32_t) {}
std::int32_t View_DisplayOrigin() { return 0; }
std::int32_t View_ClientWidth() { return 0; }
void View_BlitRow(const RowBlit&) {}

void Show_ErrorBox(const std::string& caption, const std::string& text) {
  {
    std::lock_guard<std::mutex> guard(queueLock);
    ++errorBoxes;
  }
  std::fprintf(stderr, "kivo-decode: %s: %s\n", caption.c_str(), text.c_str());
}

void Request_Quit() {}
