// The user interface of kivo-decode (see headless_ui.h and shell/ui.h).
#include "tools/headless_ui.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "shell/ui.h"

namespace {

std::mutex queueLock;
std::vector<PostedCommand> queue;  // guarded by queueLock
int errorBoxes = 0;                // guarded by queueLock

// Made at the first use, before any worker can post (a function-local
// static is initialised once, whichever thread comes first).
int Command_Fd() {
  static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

// The descriptor's counter: raised at every post, emptied at every take.
// Neither can block (non-blocking; the counter cannot overflow in practice).
void Mark_Posted() {
  if (Command_Fd() < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(Command_Fd(), &one, sizeof one);
}

void Mark_Taken() {
  if (Command_Fd() < 0) return;
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(Command_Fd(), &count, sizeof count);
}

}  // namespace

int Headless_CommandFd() { return Command_Fd(); }

std::vector<PostedCommand> Headless_TakeCommands() {
  std::lock_guard<std::mutex> guard(queueLock);
  // Emptied under the same lock the posts take, so a post can never be
  // left queued behind a descriptor that says nothing waits.
  Mark_Taken();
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
  Mark_Posted();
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

bool Ask_YesNo(const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "kivo-decode: %s: %s (nein)\n", caption.c_str(), text.c_str());
  return false;
}

void Request_Quit() {}
