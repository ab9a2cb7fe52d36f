// Small helpers shared by the station and timer dialogs.
#pragma once

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

// Puts the dialog in the middle of its screen, as every dialog of the
// program opens.
inline void Centre_OnScreen(QWidget* dialog) {
  dialog->adjustSize();
  const QScreen* screen = dialog->screen() ? dialog->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  dialog->move(area.x() + (area.width() - dialog->width()) / 2, area.y() + (area.height() - dialog->height()) / 2);
}

// Runs a built dialog modally and destroys it; the owner gets the focus
// back. Returns 1 for accepted, 0 for rejected.
inline int Run_Modal(QDialog* dialog, QWidget* owner) {
  const int result = dialog->exec() == QDialog::Accepted ? 1 : 0;
  delete dialog;
  if (owner != nullptr) owner->setFocus();
  return result;
}
