// What the print and film dialogs share: the list of saved pictures, the
// question about an unsaved picture, and boxes in the program's style.
//
// Threads: main thread only.
#pragma once

#include <QListWidget>
#include <QString>
#include <string>
#include <vector>

#include "output/picture_list.h"

class QWidget;

inline constexpr const char* kOutputCaption = "KIVO für OS/2";

// Fills `list` with the lines of the pictures saved under their automatic
// name in the current directory; returns the lines (the texts the
// selection is turned back into entries from).
std::vector<std::string> Fill_PictureListWidget(QListWidget* list);

// The selected rows of `list` in list order, as picture entries.
PictureList Selected_Pictures(QListWidget* list, const std::vector<std::string>& lines);

// Asks whether the unsaved current picture is to be saved first, and saves
// it on "Ja". Does nothing when the picture is saved.
void Offer_SavingCurrentFax(QWidget* owner);

// A box with the program's caption and an OK button.
void Show_OutputMessage(QWidget* owner, const QString& text, bool problem);
