// "Bit~map" (30800): the grey levels of the picture (ordered dithering
// into black and white, or true greys in an eight-bit picture), limited by
// the data bits chosen on the interface page.
#include <QRadioButton>

#include "config/gui/page_controls.h"
#include "config/gui/settings_pages.h"
#include "shell/image_store.h"
#include "ui_bitmap_page.h"

namespace {

// Buttons 30801 … 30804 are the dithered depths 0 … 3, 30805 the grey
// depth; the 16 levels in four bits (choice 4) have no button of their own
// and show as 16 dithered levels, which OK then makes them.
constexpr int kFirstChoice = 30801;
constexpr int kButtons = 5;
constexpr int kGreyButton = 4;
constexpr std::int32_t kColourCounts[kButtons] = {2, 16, 64, 256, 256};

int Button_Of(int choice) {
  if (choice == kDepthChoiceGrey) return kGreyButton;
  if (choice == 4) return 1;
  return choice;
}

}  // namespace

void Fill_BitmapPage(const NotebookPages& pages) {
  std::uint32_t index = 0;
  const SerialPortSettings port = Read_InterfacePage(pages, serialPortSettings, index);
  switch (port.dataBits) {
    case 5:
      Enable_Control(pages, kPageBitmap, kFirstChoice + 2, false);
      Enable_Control(pages, kPageBitmap, kFirstChoice + 3, false);
      Enable_Control(pages, kPageBitmap, kFirstChoice + kGreyButton, false);
      break;
    case 6:
    case 7:
      Enable_Control(pages, kPageBitmap, kFirstChoice + 2, true);
      Enable_Control(pages, kPageBitmap, kFirstChoice + 3, false);
      Enable_Control(pages, kPageBitmap, kFirstChoice + kGreyButton, false);
      break;
    case 8:
      Enable_Control(pages, kPageBitmap, kFirstChoice + 2, true);
      Enable_Control(pages, kPageBitmap, kFirstChoice + 3, true);
      Enable_Control(pages, kPageBitmap, kFirstChoice + kGreyButton, true);
      break;
    default: break;
  }
  const int choice = Depth_Choice(imageStore.colourCount, imageStore.bitsPerPixel);
  Check_OneOf(pages, kPageBitmap, kFirstChoice, kButtons, choice < 0 ? -1 : Button_Of(choice));
}

void Read_BitmapPage(const NotebookPages& pages, std::int32_t& colourCount, std::uint32_t& bitsPerPixel) {
  const int button = Checked_OneOf(pages, kPageBitmap, kFirstChoice, kButtons);
  if (button >= 0) colourCount = kColourCounts[button];
  bitsPerPixel = button == kGreyButton ? 8 : 1;
}

QWidget* Build_BitmapPage(NotebookPages& pages, QWidget* parent) {
  auto* page = new QWidget(parent);
  Ui::BitmapPage ui;
  ui.setupUi(page);
  pages.page[kPageBitmap] = page;
  Fill_BitmapPage(pages);
  return page;
}
