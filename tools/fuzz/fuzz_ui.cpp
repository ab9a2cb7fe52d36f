// The user interface as the loader's fuzz target sees it: nothing is shown,
// error boxes are counted so the target can check that every refusal is
// reported exactly once.
#include "shell/ui.h"

int fuzzErrorBoxes = 0;

void Post_Command(int, std::intptr_t) {}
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
void Show_ErrorBox(const std::string&, const std::string&) { ++fuzzErrorBoxes; }
bool Ask_YesNo(const std::string&, const std::string&) { return false; }
void Request_Quit() {}
