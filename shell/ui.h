// The few user-interface operations that code without Qt needs.
//
// Three implementations exist, one per program, chosen at link time: the Qt
// shell's, kivo-decode's headless one, and the recording fake of the tests.
// All texts are UTF-8. Ids are the resource ids of menu items, control-bar
// items and status panes (402, 9803, 9814 ...).
//
// Threads: Post_Command and View_BlitRow / View_ClientWidth may be called
// from any thread and never wait for the main thread. Everything else is for
// the main thread only.
#pragma once

#include <cstdint>
#include <string>

// Queues WM_COMMAND `command` with second parameter `param` for the main
// thread, where it is handled exactly like a menu command. Never blocks.
void Post_Command(int command, std::intptr_t param);

// Menu items by id (searched through submenus).
void Menu_Enable(int id, bool enabled);
void Menu_Check(int id, bool checked);
void Menu_SetText(int id, const std::string& text);

// Control-bar items by id.
void Bar_Enable(int id, bool enabled);
void Bar_SetText(int id, const std::string& text);
// Shows `value` in a spin button of the control bar (9808, 9810, 9817:
// the index into its list; 9818: the number) without applying it: the
// caller has applied the value already.
void Bar_SetValue(int id, int value);
// Gives the keyboard focus to the control bar.
void Bar_Focus();
// Repaints the control bar (its "POS"/"NEG" label follows rasterOp).
void Bar_Repaint();

// Status-bar panes: 9812 position, 9813 time, 9814 status, 9819 timer.
void Pane_SetText(int id, const std::string& text);

// The main window's two scroll bars.
void View_EnableScrollBars(bool enabled);
// Sets the view's scroll ranges for a picture of cx pixels by cy lines.
void View_SetPictureSize(std::uint32_t cx, std::uint32_t cy);
// Top edge of the view's drawing area in window coordinates (y upwards):
// the display origin a run keeps for its display thread.
std::int32_t View_DisplayOrigin();
// Width of the main window's client area in pixels. Any thread.
std::int32_t View_ClientWidth();

// One row copy of the live display, from the image store's bitmap to the
// window. Coordinates: the target in window coordinates with y upwards, the
// source in bitmap rows (row 0 at the bottom). With 3 points the row is
// copied 1:1 (target width = source width); with 4 points it is stretched to
// targetRight. Any thread; the view copies the row out of the image store
// under its lock, so the call returns quickly.
struct RowBlit {
  std::int32_t points;        // 3 or 4
  std::int32_t targetLeft;    // lower left of the target
  std::int32_t targetBottom;
  std::int32_t targetRight;   // upper right of the target (exclusive)
  std::int32_t targetTop;
  std::int32_t sourceLeft;    // lower left of the source
  std::int32_t sourceBottom;
  std::int32_t sourceRight;   // upper right of the source, used with 4 points
  std::int32_t sourceTop;
};
void View_BlitRow(const RowBlit& blit);

// A modal message box: desktop parent, OK button, critical icon. Returns
// when the user has closed it (the headless programs print and return).
void Show_ErrorBox(const std::string& caption, const std::string& text);

// A modal question with the buttons Yes and No (desktop parent, warning
// icon). True when the user answered Yes; the headless programs print the
// question and answer No, which keeps things as they are.
bool Ask_YesNo(const std::string& caption, const std::string& text);

// Asks the program to quit (a quit message to the main window).
void Request_Quit();
