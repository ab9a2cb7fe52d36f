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

// A descriptor that is readable while commands wait to be taken (for poll;
// Headless_TakeCommands makes it unreadable again), so a loop that also
// waits for other events needs no polling interval. -1 when the system
// gave none (then poll with a time-out). Any thread; the descriptor lives
// as long as the process.
int Headless_CommandFd();

// How many error boxes have been shown (printed) so far. Any thread.
int Headless_ErrorCount();
