// "Bit~map" (30800): the grey levels of the picture (ordered dithering),
// limited by the data bits chosen on the interface page.
#include <QRadioButton>

#include "config/gui/page_controls.h"
#include "config/gui/settings_pages.h"
#include "shell/image_store.h"
#include "ui_bitmap_page.h"

namespace {

constexpr int kFirstChoice = 30801;
constexpr std::int32_t kColourCounts[4] = {2, 16, 64, 256};

}  // namespace

void Fill_BitmapPage(const NotebookPages& pages) {
  std::uint32_t index = 0;
  const SerialPortSettings port = Read_InterfacePage(pages, serialPortSettings, index);
  switch (port.dataBits) {
    case 5:
      Enable_Control(pages, kPageBitmap, kFirstChoice + 2, false);
      Enable_Control(pages, kPageBitmap, kFirstChoice + 3, false);
      break;
    case 6:
    case 7:
      Enable_Control(pages, kPageBitmap, kFirstChoice + 2, true);
      Enable_Control(pages, kPageBitmap, kFirstChoice + 3, false);
      break;
    case 8:
      Enable_Control(pages, kPageBitmap, kFirstChoice + 2, true);
      Enable_Control(pages, kPageBitmap, kFirstChoice + 3, true);
      break;
    default: break;
  }
  int choice = -1;
  for (int i = 0; i < 4; ++i) {
    if (kColourCounts[i] == imageStore.colourCount) choice = i;
  }
  Check_OneOf(pages, kPageBitmap, kFirstChoice, 4, choice);
}

void Read_BitmapPage(const NotebookPages& pages, std::int32_t& colourCount, std::uint32_t& bitsPerPixel) {
  const int choice = Checked_OneOf(pages, kPageBitmap, kFirstChoice, 4);
  if (choice >= 0) colourCount = kColourCounts[choice];
  bitsPerPixel = 1;
}

QWidget* Build_BitmapPage(NotebookPages& pages, QWidget* parent) {
  auto* page = new QWidget(parent);
  Ui::BitmapPage ui;
  ui.setupUi(page);
  pages.page[kPageBitmap] = page;
  Fill_BitmapPage(pages);
  return page;
}
