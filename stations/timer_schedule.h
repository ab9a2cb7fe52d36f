// The timer schedule ("Zeitschaltuhr"): daily time windows kept in
// "KIVO-TIM.LST", and the timer thread that starts a reception when a
// window begins and stops it when the window is over, by posting the
// ordinary start and stop commands (413 with start signal, 401 without,
// 402) to the main window.
//
// Threads: the schedule is shared between the main thread (dialog, file,
// commands) and the timer thread; one mutex guards the entries and the
// running entry, held only for short bookkeeping (never across a wait or a
// call into the window). The switched-on flag is atomic. Every function is
// for the main thread unless its comment says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "stations/timer_entry.h"

// ---------------------------------------------------------------- file
// "KIVO-TIM.LST" in the current directory unless set.
void Set_TimerFilePath(const std::string& path);
const std::string& Timer_FilePath();

// Replaces the schedule by the file's records (size ÷ 20 of them). A
// missing file gives an empty schedule. One that cannot be read (no
// permission, not a regular file, far too large) is shown with the DOS
// error report naming it and gives an empty schedule; the file is then
// kept from being replaced until the user agrees (Save_TimerSchedule).
// `running` marks are cleared: a run the file remembers belongs to an
// earlier session, and a kept mark would stop that window from starting.
// Call once at window creation, before the timer is switched on.
void Read_TimerSchedule();

// The dialog's OK: writes the schedule to Timer_FilePath(), a failure shown
// with the DOS error report. When Read_TimerSchedule could not read that
// file, the user is asked first whether it is to be replaced; No writes
// nothing. 1 on success, 0 after a reported failure or a No.
// Blocks while the box is open.
int Save_TimerSchedule();

// ---------------------------------------------------------------- schedule
// A copy of the entries in list order. Any thread.
std::vector<TimerEntry> Timer_Entries();
std::size_t Timer_EntryCount();
// Appends `entry` (also while the timer is on: it takes part from the next
// second). Returns 0, or −100 when memory runs out (nothing added).
std::int32_t Timer_AddEntry(const TimerEntry& entry);
// Deletes the entry at `index`. A run the timer started for it goes on
// until stopped by hand (the window is gone, so nothing ends it). Returns
// 0, or −102 for an index not below the count.
std::int32_t Timer_RemoveEntry(std::size_t index);
// Empties the schedule (tests, and a fresh read).
void Timer_ClearSchedule();
// Puts back `entries` (a copy from Timer_Entries), as the dialog's Abbruch
// does with the schedule it opened with. The window the timer runs now
// keeps its mark when it is among them; any other `running` mark goes.
// Any thread; never blocks beyond the schedule lock.
void Timer_RestoreEntries(const std::vector<TimerEntry>& entries);

// ---------------------------------------------------------------- timer
// One look at the clock, as the timer thread does it every second: finds
// the active window; starts it (running = 1, a 1000 Hz beep of 100 ms,
// posts 413 with start signal or 401 without) unless it runs already; ends
// the running window once it is over (posts 402; a window with start signal
// waits while a picture is still arriving, its stop time following the
// clock). Public so that tests can drive the rule without the thread. Any
// thread; never blocks beyond the schedule lock.
void Timer_Tick(const DateTime& now);

// Commands 416 and 420: switch the timer on, or off when its thread runs
// (Start_Timer / Stop_Timer). 416 first marks the picture as not saved.
// Returns 1 when the timer is on afterwards. Blocks for Stop_Timer's join.
int Timer_Command(int command);

// Switches the timer on: sets the flag, starts the timer thread (its first
// look at the clock comes at once, then once a second), enables 420 and
// disables 416. Returns 1, or 0 when the thread cannot be started (the
// timer stays off, no message). If the thread runs already, switches the
// timer off instead (Stop_Timer) and returns 0.
int Start_Timer();

// Switches the timer off: clears the flag, wakes the thread and joins it
// (it never waits for the main thread, so this returns within one pass of
// its loop: microseconds), clears every `running` mark, stops a running
// reception (Stop_Run), enables 416 and disables 420. The timer dialog
// disables its button "Schaltuhr stoppen" itself.
void Stop_Timer();

// Ends the timer thread when the main window closes, without touching the
// reception or the menus (the close sequence stops the run itself).
void Timer_Shutdown();

// Whether the timer is switched on. Any thread.
bool Timer_IsOn();

// Enables command 416 when the schedule holds an entry, else disables it
// (after the dialog's OK).
void Timer_UpdateMenu();

// The timer pane (9819) text for the once-a-second status refresh, UTF-8,
// or nullptr when the pane keeps its text. `acquisitionAlive`: the run's
// acquisition thread is alive. During a run: while the picture is active
// "Schaltuhr aktiv" (timer on) or "Schaltuhr aus"; once a stop signal has
// been seen "Schaltuhr wartet" or "Schaltuhr aus"; otherwise nullptr.
// Without a run: "Schaltuhr wartet" or "Schaltuhr aus".
const char* Timer_PaneText(bool acquisitionAlive);

// Test hooks. Any thread.
// Makes the timer thread look at the clock now instead of at the next second.
void Timer_Wake();
// Passes of the timer thread's loop so far (Timer_Tick calls included).
std::uint64_t Timer_TickCount();
