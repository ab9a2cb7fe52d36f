// kivo-decode's user interface: no window. Posted commands wait in a queue
// that the decoder's own loop takes after every line (201 saves the picture,
// 402 ends the run); error boxes become lines on stderr; menus, the control
// bar, the panes and the live display do nothing.
#pragma once

#include <cstdint>
#include <vector>

struct PostedCommand {
  int command;
  std::intptr_t param;
};

// Takes the commands posted since the last call, in posting order. Any
// thread; never blocks beyond a short lock.
std::vector<PostedCommand> Headless_TakeCommands();

// How many error boxes have been shown (printed) so far. Any thread.
int Headless_ErrorCount();
