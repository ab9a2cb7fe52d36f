#include "config/gui/page_controls.h"

#include <QRadioButton>
#include <QSignalBlocker>
#include <algorithm>

#include "config/port_probe.h"
#include "shell/gui/list_spin_box.h"

void Check_OneOf(const NotebookPages& pages, SettingsPage which, int firstId, int count, int position) {
  for (int i = 0; i < count; ++i) {
    auto* button = Page_Control<QRadioButton>(pages, which, firstId + i);
    if (button == nullptr) continue;
    // An exclusive row never lets its last checked button go: lift the
    // rule for the moment of unchecking.
    const bool exclusive = button->autoExclusive();
    button->setAutoExclusive(false);
    button->setChecked(i == position);
    button->setAutoExclusive(exclusive);
  }
}

int Checked_OneOf(const NotebookPages& pages, SettingsPage which, int firstId, int count) {
  for (int i = 0; i < count; ++i) {
    if (Control_Checked(pages, which, firstId + i)) return i;
  }
  return -1;
}

void Fill_ListSpin(ListSpinBox* spin, const QStringList& entries, int shown) {
  if (spin == nullptr) return;
  const QSignalBlocker quiet(spin);
  spin->Set_Entries(entries);
  spin->setValue(std::clamp(shown, 0, std::max(0, static_cast<int>(entries.size()) - 1)));
  // A new list under an unchanged value would keep showing the old text.
  spin->setPrefix(spin->prefix());
}

QStringList Port_Names() {
  QStringList names;
  for (int k = 1; k <= kPortCount; ++k) names << QStringLiteral("COM%1").arg(k);
  return names;
}
