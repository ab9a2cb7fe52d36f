// "~KW-Rx" (30400): whether a receiver is controlled, on which port, and
// with which driver plugin of the working directory.
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <cstring>

#include "config/gui/page_controls.h"
#include "config/gui/settings_pages.h"
#include "config/port_probe.h"
#include "receiver/driver_discovery.h"
#include "resources/string_table.h"
#include "shell/gui/list_spin_box.h"
#include "ui_receiver_page.h"

namespace {

constexpr int kEnabledBox = 30401, kPortSpin = 30402, kDriverList = 30403, kAvailability = 30404;
constexpr int kStringAvailable = 20037, kStringNotAvailable = 20038;

void Show_Availability(const NotebookPages& pages, int shown) {
  const bool available = portTable[shown % kPortCount].rateCount != 0;
  if (auto* text = Page_Control<QLabel>(pages, kPageReceiver, kAvailability))
    text->setText(QString::fromUtf8(String_Text(available ? kStringAvailable : kStringNotAvailable)));
  Enable_Control(pages, kPageReceiver, kDriverList, available);
}

}  // namespace

QWidget* Build_ReceiverPage(NotebookPages& pages, QWidget* parent) {
  auto* page = new QWidget(parent);
  Ui::ReceiverPage ui;
  ui.setupUi(page);
  pages.page[kPageReceiver] = page;

  const DriverList found = Discover_Drivers();
  for (const DriverEntry& driver : found.drivers) ui.id30403->addItem(QString::fromStdString(driver.description));
  // After the drivers, so the positions stay the drivers' indexes: what was
  // left out and why, greyed and not to be chosen.
  for (const LeftOutDriver& skipped : found.leftOut) {
    auto* item = new QListWidgetItem(QStringLiteral("nicht geladen: ") + QString::fromStdString(skipped.reason),
                                     ui.id30403);
    item->setFlags(Qt::NoItemFlags);
    item->setToolTip(QString::fromStdString(skipped.path));
  }
  ui.id30401->setChecked(receiverBinding.receiverEnabled == 1);
  const int port = receiverBinding.receiverPort >= 1 && receiverBinding.receiverPort <= kPortCount
                       ? static_cast<int>(receiverBinding.receiverPort) - 1
                       : 0;
  Fill_ListSpin(ui.id30402, Port_Names(), port);
  if (receiverBinding.driverIndex >= 0 && static_cast<std::size_t>(receiverBinding.driverIndex) < found.drivers.size())
    ui.id30403->setCurrentRow(receiverBinding.driverIndex);
  ui.id30402->setEnabled(ui.id30401->isChecked());
  Show_Availability(pages, port);
  if (!found.candidatesFound) {
    for (int id : {kEnabledBox, kPortSpin, kDriverList}) Enable_Control(pages, kPageReceiver, id, false);
  }

  QObject::connect(ui.id30401, &QCheckBox::toggled, page, [&pages](bool on) {
    Enable_Control(pages, kPageReceiver, kPortSpin, on);
    Enable_Control(pages, kPageReceiver, kDriverList, on);
  });
  QObject::connect(ui.id30402, &QSpinBox::valueChanged, page, [&pages](int shown) { Show_Availability(pages, shown); });
  return page;
}

void Read_ReceiverPage(const NotebookPages& pages, ReceiverBinding& binding) {
  std::memset(binding.driverName, 0, sizeof binding.driverName);
  const bool enabled = Control_Checked(pages, kPageReceiver, kEnabledBox);
  binding.receiverEnabled = enabled ? 1 : 0;
  auto* list = Page_Control<QListWidget>(pages, kPageReceiver, kDriverList);
  const QListWidgetItem* chosen = list != nullptr ? list->currentItem() : nullptr;
  if (chosen == nullptr || !chosen->isSelected() || !enabled) {
    binding.receiverPort = 1;
    binding.driverIndex = -1;
    return;
  }
  // The directory may have changed while the notebook was open: the choice
  // is looked up by its text in a fresh search.
  const std::string wanted = chosen->text().toStdString().substr(0, 256);
  const DriverList found = Discover_Drivers();
  binding.driverIndex = -1;
  for (std::size_t i = 0; i < found.drivers.size(); ++i) {
    if (found.drivers[i].description != wanted) continue;
    std::strncpy(binding.driverName, found.drivers[i].moduleName.c_str(), 255);
    binding.driverIndex = static_cast<std::int16_t>(i);
    break;
  }
  auto* spin = Page_Control<ListSpinBox>(pages, kPageReceiver, kPortSpin);
  binding.receiverPort = static_cast<std::uint32_t>(spin != nullptr ? spin->value() : 0) + 1;
}
