// "~Befehle" (30500): the command bytes KIVO sends to an interface that
// takes commands, typed as C numbers.
#include <QCheckBox>
#include <QLineEdit>

#include "config/gui/settings_pages.h"
#include "config/settings_values.h"
#include "ui_commands_page.h"

namespace {

// The field of slot n has the id kFirstField + n, so the eleven fields run from 30502 to 30512.
constexpr int kAcceptsBox = 30501, kFirstField = 30502;
// Slots 0 … 10 have a field; slot 11 has none and keeps its byte.
constexpr int kFieldSlots = 11;

// Build and Read both go through this one mapping, so a field is shown from and stored to the same
// byte. Slots 0 to 8 index shiftCommand, 9 is amFmCommand, and anything above ends at fmAmCommand.
std::uint8_t& Slot(CommandSettings& commands, int slot) {
  if (slot < 9) return commands.shiftCommand[slot];
  return slot == 9 ? commands.amFmCommand : commands.fmAmCommand;
}

}  // namespace

QWidget* Build_CommandsPage(NotebookPages& pages, QWidget* parent) {
  auto* page = new QWidget(parent);
  Ui::CommandsPage ui;
  ui.setupUi(page);
  pages.page[kPageCommands] = page;
  // Slot hands out a writable reference, so the texts are formatted from a copy and
  // commandSettings is left alone.
  CommandSettings stored = commandSettings;
  for (int slot = 0; slot < kFieldSlots; ++slot) {
    if (auto* field = Page_Control<QLineEdit>(pages, kPageCommands, kFirstField + slot)) {
      field->setMaxLength(6);
      field->setText(QString::fromStdString(Format_CommandByte(Slot(stored, slot))));
    }
  }
  ui.id30501->setChecked(commandSettings.commandsAccepted == 1);
  return page;
}

void Read_CommandsPage(const NotebookPages& pages, CommandSettings& commands) {
  commands.commandsAccepted = Control_Checked(pages, kPageCommands, kAcceptsBox) ? 1 : 0;
  for (int slot = 0; slot < kFieldSlots; ++slot) {
    // A slot whose field is not found keeps the byte the caller passed in.
    if (auto* field = Page_Control<QLineEdit>(pages, kPageCommands, kFirstField + slot))
      Slot(commands, slot) = Parse_CommandByte(field->text().toStdString());
  }
}
