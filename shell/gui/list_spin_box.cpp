/*
 * Presents a list of texts through an integer spin box: the value is an index, and the overrides
 * turn it into the entry on display and typed text back into an index.
 */
#include "shell/gui/list_spin_box.h"

ListSpinBox::ListSpinBox(QWidget* parent) : QSpinBox(parent) { setRange(0, 0); }

void ListSpinBox::Set_Entries(const QStringList& entries) {
  entries_ = entries;
  setRange(0, entries_.isEmpty() ? 0 : static_cast<int>(entries_.size()) - 1);
  // The widest entry decides the width, so the box does not jump.
  updateGeometry();
}

QString ListSpinBox::textFromValue(int value) const {
  return value >= 0 && value < entries_.size() ? entries_[value] : QString();
}

int ListSpinBox::valueFromText(const QString& text) const {
  const auto index = entries_.indexOf(text.trimmed());
  // Text matching no entry keeps the current value.
  return index >= 0 ? static_cast<int>(index) : value();
}

QValidator::State ListSpinBox::validate(QString& input, int&) const {
  if (entries_.contains(input.trimmed())) return QValidator::Acceptable;
  for (const QString& entry : entries_) {
    // With 576 and 288 listed, typing 57 may continue but 9 is refused.
    if (entry.startsWith(input.trimmed())) return QValidator::Intermediate;
  }
  return QValidator::Invalid;
}
