// The printing and film commands of the window.
//
// Threads: main thread only. Each function runs its dialogs modally and
// returns when they are closed (a print or film job may still run then).
#pragma once

class QWidget;

// 205 "Drucker ~einrichten...": the printer choice "Auswahl der Drucker"
// over the CUPS queues; OK stores the four printer values in the profile
// and sets printerConfigured.
void Run_PrinterChoice(QWidget* owner);

// 204 "~drucken..." and the control bar's "~Druck": the print dialog for
// the current picture.
void Print_CurrentPicture(QWidget* owner);

// 207 "~Bildserie drucken...": the print list "Druckliste".
void Run_PrintList(QWidget* owner);

// 509 "W~olkenfilm": the film dialog (after offering to save an unsaved
// picture).
void Run_FilmDialog(QWidget* owner);
