// "~KW-Rx" (30400): whether a receiver is controlled, on which port, and
// with which driver plugin of the working directory; below, which rig the
// Hamlib plugin talks to (hamlib_setup.h).
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <cstring>

#include "config/gui/hamlib_setup.h"
#include "config/gui/page_controls.h"
#include "config/gui/settings_pages.h"
#include "config/port_probe.h"
#include "receiver/driver_discovery.h"
#include "receiver/driver_ports.h"
#include "resources/string_table.h"
#include "shell/gui/list_spin_box.h"
#include "ui_receiver_page.h"

namespace {

constexpr int kEnabledBox = 30401, kPortSpin = 30402, kDriverList = 30403, kAvailability = 30404;
constexpr int kStringAvailable = 20037, kStringNotAvailable = 20038;
constexpr const char* kHamlibModule = "rig_hamlib";

// Whether the list offers a driver that needs no serial port (a rigctld, a
// dummy rig): it can be chosen whatever the port.
bool portFreeDriver = false;

void Show_Availability(const NotebookPages& pages, int shown) {
  const bool available = portTable[shown % kPortCount].rateCount != 0;
  if (auto* text = Page_Control<QLabel>(pages, kPageReceiver, kAvailability))
    text->setText(QString::fromUtf8(String_Text(available ? kStringAvailable : kStringNotAvailable)));
  Enable_Control(pages, kPageReceiver, kDriverList, available || portFreeDriver);
}

// The Hamlib group changed: the Hamlib plugin's line in the driver list
// names the rig it will reach, and whether that needs a port is looked at
// again.
void On_HamlibChanged(const NotebookPages& pages) {
  auto* list = Page_Control<QListWidget>(pages, kPageReceiver, kDriverList);
  if (list == nullptr) return;
  portFreeDriver = false;
  for (int row = 0; row < list->count(); ++row) {
    QListWidgetItem* item = list->item(row);
    const std::string module = item->data(Qt::UserRole).toString().toStdString();
    if (module.empty()) continue;  // a plugin left out, listed with its reason
    if (module != kHamlibModule) {
      portFreeDriver = portFreeDriver || !Driver_NeedsComPort(module);
      continue;
    }
    HamlibConf conf;
    std::string problem;
    if (!Read_HamlibSetup(pages, conf, problem)) continue;
    const std::string description = HamlibSetup_Description(pages);
    if (!description.empty()) item->setText(QString::fromStdString(description));
    portFreeDriver = portFreeDriver || !Hamlib_NeedsComPort(conf);
  }
  if (auto* spin = Page_Control<ListSpinBox>(pages, kPageReceiver, kPortSpin)) Show_Availability(pages, spin->value());
}

}  // namespace

QWidget* Build_ReceiverPage(NotebookPages& pages, QWidget* parent) {
  auto* page = new QWidget(parent);
  Ui::ReceiverPage ui;
  ui.setupUi(page);
  pages.page[kPageReceiver] = page;

  const DriverList found = Discover_Drivers();
  portFreeDriver = false;
  for (const DriverEntry& driver : found.drivers) {
    auto* item = new QListWidgetItem(QString::fromStdString(driver.description), ui.id30403);
    item->setData(Qt::UserRole, QString::fromStdString(driver.moduleName));
    if (!Driver_NeedsComPort(driver.moduleName)) portFreeDriver = true;
  }
  // After the drivers, so the positions stay the drivers' indexes: what was
  // left out and why, greyed and not to be chosen.
  for (const LeftOutDriver& skipped : found.leftOut) {
    auto* item = new QListWidgetItem(QStringLiteral("nicht geladen: ") + QString::fromStdString(skipped.reason),
                                     ui.id30403);
    item->setFlags(Qt::NoItemFlags);
    item->setToolTip(QString::fromStdString(skipped.path));
  }
  Build_HamlibSetup(page, [&pages] { On_HamlibChanged(pages); });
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
  // First the file, so that the fresh search below finds the Hamlib plugin
  // under the name the list shows for it now.
  Apply_HamlibSetup(pages);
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
