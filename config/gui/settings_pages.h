// What the pages of the settings notebook share: the page table, the way a
// page reaches a control by its resource id, and each page's builder,
// filler and reader. The notebook (settings_dialog.cpp) owns the pages;
// Apply_Settings calls the readers in its fixed order.
//
// Threads: main thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

#include "config/records.h"

class QTabWidget;

// Pages in the order of insertion.
enum SettingsPage : int {
  kPageConverter = 0,
  kPageInterface,
  kPageMode,
  kPageStartStop,
  kPageReceiver,
  kPageCommands,
  kPageBitmap,
  kPageSound,
  kPageFilm,
  kPageMisc,
  kPageCount
};

struct PageDef {
  int tabText;     // string id
  int statusText;  // string id
  int dialog;      // dialog template id (also the help panel)
};
inline constexpr PageDef kPageTable[kPageCount] = {
    {30011, 30010, 30050}, {30013, 30012, 30100}, {30015, 30014, 30200}, {30017, 30016, 30300},
    {30019, 30018, 30400}, {30021, 30020, 30500}, {30023, 30022, 30800}, {30025, 30024, 30600},
    {30027, 30026, 30700}, {30029, 30028, 30900},
};

// The page windows while the notebook is open (null for a page that was
// not built).
struct NotebookPages {
  QWidget* page[kPageCount] = {};
};

// The control `id` of a page (object name "id<id>"), null when the page
// or the control does not exist.
template <class T>
T* Page_Control(const NotebookPages& pages, SettingsPage which, int id) {
  QWidget* page = pages.page[which];
  return page != nullptr ? page->findChild<T*>(QStringLiteral("id%1").arg(id)) : nullptr;
}
void Enable_Control(const NotebookPages& pages, SettingsPage which, int id, bool enabled);
bool Control_Checked(const NotebookPages& pages, SettingsPage which, int id);
void Check_Control(const NotebookPages& pages, SettingsPage which, int id, bool checked = true);

// The page builders: load the template, fill it from the stored values and
// connect its controls. They return the page (owned by `parent`).
QWidget* Build_ConverterPage(NotebookPages& pages, QWidget* parent);
QWidget* Build_InterfacePage(NotebookPages& pages, QWidget* parent);
QWidget* Build_ModePage(NotebookPages& pages, QWidget* parent);
QWidget* Build_StartStopPage(NotebookPages& pages, QWidget* parent);
QWidget* Build_ReceiverPage(NotebookPages& pages, QWidget* parent);
QWidget* Build_CommandsPage(NotebookPages& pages, QWidget* parent);
QWidget* Build_BitmapPage(NotebookPages& pages, QWidget* parent);
QWidget* Build_SoundPage(NotebookPages& pages, QWidget* parent);
QWidget* Build_FilmPage(NotebookPages& pages, QWidget* parent);
QWidget* Build_MiscPage(NotebookPages& pages, QWidget* parent);

// The converter page: the checked converter (1 … 5), 0 when none is.
int Checked_Converter(const NotebookPages& pages);
// The converter rules: enable the other pages' controls for the checked
// converter (nothing changes when none or the slot card is checked).
void Apply_ConverterRules(const NotebookPages& pages);

// The interface page read into a record that starts as `base` (its
// breakState and unused byte are kept). `index` gets the shown port.
SerialPortSettings Read_InterfacePage(const NotebookPages& pages, const SerialPortSettings& base, std::uint32_t& index);
// Enables the line settings of the interface page for a serial-data
// converter unless the shown port is absent ("n.a.").
void Enable_InterfaceLines(const NotebookPages& pages);

// Refills a page (the pages that refill whenever they are shown).
void Fill_ModePage(const NotebookPages& pages);
void Fill_StartStopPage(const NotebookPages& pages);
void Fill_BitmapPage(const NotebookPages& pages);

// The readers Apply_Settings calls.
void Read_ModePage(const NotebookPages& pages, StartStopSettings& settings);
void Read_StartStopPage(const NotebookPages& pages, StartStopSettings& settings);
void Read_ReceiverPage(const NotebookPages& pages, ReceiverBinding& binding);
void Read_CommandsPage(const NotebookPages& pages, CommandSettings& commands);
// colourCount and bitsPerPixel of the image store.
void Read_BitmapPage(const NotebookPages& pages, std::int32_t& colourCount, std::uint32_t& bitsPerPixel);
struct SoundChoice {
  std::uint32_t input;  // soundInput
  std::string device;   // soundDevice
  std::uint32_t tuning; // soundTuning (0 or the black frequency)
  std::uint32_t demodulator;  // soundDemodulator (0 zero-crossing, 1 quadrature)
};
SoundChoice Read_SoundPage(const NotebookPages& pages);
void Read_FilmPage(const NotebookPages& pages, std::uint32_t& frameRate, std::uint32_t& width, std::uint32_t& height);
struct MiscChoice {
  PriorityChoice priority;
  std::uint32_t autoSave;
  bool windowWidth;  // "Bitmapbreite bei Empfang auf Fensterbreite setzen"
  std::uint32_t autoStart;
};
MiscChoice Read_MiscPage(const NotebookPages& pages);

// Sonstiges: the slider's arm position in pixels (3 per increment) and the
// delta it stands for (pixels ÷ 9).
int Slider_ArmPixels(int increment);
int Slider_Increment(int armPixels);
