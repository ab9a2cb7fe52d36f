// Small helpers the settings pages share for radio-button rows and list
// spin buttons addressed by resource id.
//
// Threads: main thread only.
#pragma once

#include <QStringList>

#include "config/gui/settings_pages.h"

class ListSpinBox;

// Of the `count` radio buttons firstId, firstId + 1, …: checks the one at
// `position`, or none at all when position is outside 0 … count − 1.
void Check_OneOf(const NotebookPages& pages, SettingsPage which, int firstId, int count, int position);
// The position of the checked one among them, −1 when none is checked.
int Checked_OneOf(const NotebookPages& pages, SettingsPage which, int firstId, int count);

// Gives a list spin button its entries and shows entry `shown` (clamped).
void Fill_ListSpin(ListSpinBox* spin, const QStringList& entries, int shown);
// "COM1" … "COM8".
QStringList Port_Names();
