// Command dispatch: every menu command, accelerator, control-bar button and
// posted command of the main window arrives here with its id and second
// parameter and goes to the code that does the work.
//
// Threads: main thread only (other threads post through Post_Command).
#pragma once

#include <cstdint>
#include <string>

// Handles command `command`. While an error report's box is open the
// command waits and runs after the box has closed (the box holds the
// reception threads; a stop run meanwhile could wait for one of them).
// Commands nobody handles are ignored.
void Dispatch_Command(int command, std::intptr_t param);

// Queues the commands that arrived while a box was open (called when the
// last box has closed). Main thread.
void Release_DeferredCommands();

// The question before a picture that was not saved is replaced by an open
// or goes with the closing window ("'%s' wurde bis jetzt noch nicht
// gespeichert!...", naming the file Yes writes). Yes saves it under its
// automatic name. Main thread; modal.
void Offer_UnsavedPicture();

// A key whose command cannot be reached (its menu item is disabled): says
// why where the user could not tell otherwise (F12 with receiver control
// switched on and no driver chosen); otherwise nothing. Main thread; modal.
void Explain_Unreachable(int command);

// Test hook: a function that sees every command before it is handled and
// may consume it (returns true). Null (the default) hands everything on.
using CommandHook = bool (*)(int command, std::intptr_t param);
void Set_CommandHook(CommandHook hook);

// Opens the picture file `path` as the open command does after its file
// dialog (the picture named on the command line). Main thread.
void Open_PictureAtStart(const std::string& path);
