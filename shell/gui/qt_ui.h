// The Qt side of shell/ui.h: what the window code needs beyond the free
// functions every program implements.
//
// Threads: main thread only.
#pragma once

#include <QString>
#include <string>

class QWidget;

// True while an error report's box is open.
bool Report_BoxOpen();

// Centres a window on the screen, brings it to the top and activates it
// (no resizing): what nearly every dialog does when it opens.
void Centre_Window(QWidget* window);

// A menu or button text of the old notation ("~" before the mnemonic) as
// Qt writes it ("&"; a literal "&" doubled).
QString Qt_Text(const std::string& text);

// How many times the program was asked to quit (a fatal error).
int Quit_Requests();
