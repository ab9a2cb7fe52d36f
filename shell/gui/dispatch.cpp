#include "shell/gui/dispatch.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QCoreApplication>
#include <deque>
#include <utility>

#include "config/gui/settings_dialog.h"
#include "engine/reception_controls.h"
#include "engine/reception_run.h"
#include "engine/reception_state.h"
#include "output/bitmap_file.h"
#include "output/gui/output_dialogs.h"
#include "output/picture_state.h"
#include "output/png_file.h"
#include "receiver/gui/receiver_dialog.h"
#include "shell/gui/control_bar.h"
#include "shell/gui/help.h"
#include "shell/gui/logo.h"
#include "shell/gui/main_window.h"
#include "shell/gui/qt_ui.h"
#include "shell/gui/view_commands.h"
#include "shell/gui/view_widget.h"
#include "shell/error_reports.h"
#include "shell/image_store.h"
#include "shell/shell_commands.h"
#include "shell/ui.h"
#include "shell/view_zoom.h"
#include "stations/cp850_text.h"
#include "stations/station_entry.h"
#include "stations/gui/station_dialogs.h"
#include "stations/timer_schedule.h"
#include "ui_about_dialog.h"

namespace {

// Commands waiting for the report box to close, oldest first, each with its second parameter.
// There is no lock: the queue belongs to the main thread.
std::deque<std::pair<int, std::intptr_t>> deferred;
CommandHook commandHook = nullptr;

constexpr const char* kFileCaption = "KIVO für OS/2";

// A start mode other than 0 counts as a run too, even while runActive is not yet 1.
bool Run_Active() { return receptionState.runActive.load() == 1 || receptionState.startMode.load() != 0; }

// Besides the bitmap (which KIVO reopens), a PNG at the chart's true aspect
// for web pages and other programs; the name's ending decides.
void Save_As(std::uint32_t lines) {
  if (lines == 0) return;
  const QString bitmaps = QStringLiteral("Bilder (*.BMP *.bmp)");
  const QString pngs = QStringLiteral("PNG-Bilder, wahres Seitenverhältnis (*.png *.PNG)");
  QString filter = bitmaps;
  // The filter goes in as the preselected choice and comes back as the one the user picked, which
  // the test for PNG needs.
  QString path = QFileDialog::getSaveFileName(Main_Window(), QStringLiteral("speichern als"), QDir::currentPath(),
                                              bitmaps + QStringLiteral(";;") + pngs, &filter);
  if (path.isEmpty()) return;
  // The ending wins over the filter: "karte.png" gives a PNG under either filter, and "karte.bmp"
  // a bitmap even under the PNG one. The filter counts just for a name without an ending, so
  // "karte" under the PNG filter becomes "karte.png".
  const bool png = path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive) ||
                   (filter == pngs && QFileInfo(path).suffix().isEmpty());
  if (!png) {
    Save_PictureAs(lines, path.toStdString(), Reception_StartTime());
    return;
  }
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".png");
  // An index of cooperation other than 288 is written as 576. The station name is converted from
  // code page 850 before it goes into the PNG's texts.
  const std::uint32_t result = Save_StorePng(path.toStdString(), lines, currentStation.ioc == 288 ? 288 : 576,
                                             Png_Texts(Cp850_Field(currentStation.name), Reception_StartTime()));
  if (result != 0) Dos_Error_Report(result);
}

void Open_File() {
  // The question does not stop the opening: after Yes or No the file dialog follows. As it comes
  // first, a picture saved here stays saved even if the file dialog is then cancelled.
  if (!pictureSaved) Offer_UnsavedPicture();
  const QString path = QFileDialog::getOpenFileName(Main_Window(), QStringLiteral("öffnen"), QDir::currentPath(),
                                                    QStringLiteral("Bilder (*.BMP *.bmp)"));
  if (path.isEmpty()) return;
  Open_PictureAtStart(path.toStdString());
}

void File_Command(int command, std::intptr_t param) {
  // Outside a run the picture in the store is what gets saved, whatever
  // the sender counted.
  if (!Run_Active()) param = static_cast<std::intptr_t>(imageStore.lineCount.load());
  // A negative count becomes 0, since the cast alone would turn -1 into 4294967295 lines.
  const auto lines = static_cast<std::uint32_t>(param < 0 ? 0 : param);
  switch (command) {
    case 201: Save_Picture(lines, Reception_StartTime()); break;
    case 202: Save_As(lines); break;
    case 206: Open_File(); break;
    case 204: Print_CurrentPicture(Main_Window()); break;
    case 205: Run_PrinterChoice(Main_Window()); break;
    case 207: Run_PrintList(Main_Window()); break;
    default: break;
  }
}

// Also during a run: the zoom changes how the picture is shown, nothing of
// what is received.
void Set_Zoom(int command) {
  imageStore.zoomCommand = command;
  Check_ZoomItems(command);
  if (MainWindow* window = Main_Window()) {
    window->Setup_ScrollBars();
    window->View()->update();
  }
}

void Edit_Command(int command) {
  switch (command) {
    case 301: Copy_ToClipboard(); break;
    case 302:
    case 307:
      // Both commands share one start and differ in the kind alone, 0 for 302 and 1 for 307, so it
      // has to be set before the call.
      shellFlags.resyncKind = command == 302 ? 0 : 1;
      pictureSaved = false;
      Start_Resynchronise(true);
      break;
    case 304: Show_PagePreview(); break;
    case 305:
      // The picture is about to differ from its file, so the next open command asks about saving
      // again.
      pictureSaved = false;
      Invert_Picture();
      break;
    case 306: Erase_Picture(); break;
    default: break;
  }
}

void Fax_Command(int command) {
  if (MainWindow* window = Main_Window()) {
    window->Setup_ScrollBars();
    if (command != 402 && !Run_Active()) window->View()->Begin_Run();
  }
  switch (command) {
    case 401: Start_Manual(); break;
    case 414: Start_ManualAutoStop(); break;
    case 412: Start_HalfAutomatic(); break;
    case 413: Start_Automatic(); break;
    case 402: Stop_Run(); break;
    default: break;
  }
  if (MainWindow* window = Main_Window()) {
    // A run that squeezes its lines into the window scrolls by that width.
    if (command != 402) window->Setup_ScrollBars();
    window->View()->update();
  }
}

void Focus_Client() {
  if (MainWindow* window = Main_Window()) window->View()->setFocus();
}

void Station_List() {
  Run_StationListDialog(Main_Window());
  Focus_Client();
}

// The reception controls work on the picture as it stands, so the scroll
// bars are set up for it first, as for the start commands.
void Control_Command(int command) {
  if (MainWindow* window = Main_Window()) {
    window->Setup_ScrollBars();
  }
  Reception_ControlCommand(command);
}

void Show_ProductInformation() {
  QDialog dialog(Main_Window());
  Ui::AboutDialog ui;
  ui.setupUi(&dialog);
  ui.id8010->setPixmap(Kivo_Logo(160));
  ui.textMaker->setText(QStringLiteral(
      "Version " KIVO_VERSION_TEXT "\n"
      "Wetterfax-Empfang über die Soundkarte oder einen Konverter an der seriellen Schnittstelle.\n"
      "Freie Software; Fehlerberichte und Vorschläge sind willkommen."));
  Centre_Window(&dialog);
  // exec() returns once the dialog is closed, so the dialog and its controls can live on the
  // stack.
  dialog.exec();
}

// 504: the settings notebook; after OK the picture is rebuilt for the new
// width and depth and the menus follow the new settings.
void Settings_Notebook() {
  MainWindow* window = Main_Window();
  // Any result but 1 leaves the bitmaps, the menus and the first start's warning as they were.
  if (Run_SettingsNotebook(window) != 1) return;
  // The old bitmaps go before the new ones are built, so from here on the former picture is gone
  // even if the build fails.
  Delete_Bitmaps(imageStore);
  // A bitmap that cannot be built has been reported (the program ends);
  // the first start's warning then stays, as nothing is configured yet.
  const bool built = Init_Bitmaps(imageStore) == 1;
  if (window != nullptr) {
    window->View()->update();
    window->Setup_ScrollBars();
    // Configured now: the first start's "please configure" has done its job.
    if (built) window->Close_Warning();
  }
  Apply_SettingsRules();
}

}  // namespace

void Open_PictureAtStart(const std::string& path) {
  Open_Picture(path);
  // The view is repainted whether or not the file could be opened; no result is looked at here.
  if (MainWindow* window = Main_Window()) window->View()->update();
}

void Offer_UnsavedPicture() {
  // The name "Ja" writes, not the last one saved or opened.
  const DateTime start = Reception_StartTime();
  std::string name = Automatic_SaveName(start);
  if (name.empty()) name = Automatic_FileName(start);
  const QString text = QStringLiteral("'%1' wurde bis jetzt noch nicht gespeichert!Soll dies nun nachgeholt werden?")
                           .arg(QString::fromStdString(name));
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kFileCaption), text, QMessageBox::Yes | QMessageBox::No,
                  Main_Window());
  box.setObjectName("unsavedQuestion");
  if (box.exec() == QMessageBox::Yes) Save_Picture(imageStore.lineCount.load(), start);
}

void Explain_Unreachable(int command) {
  // Receiver control switched on in the settings, but no driver chosen:
  // the menu item stays grey, and F12 says why instead of doing nothing.
  if (command != 505 || receiverBinding.receiverEnabled != 1 || receiverBinding.driverName[0] != '\0') return;
  QMessageBox box(QMessageBox::Information, QStringLiteral("KIVO"),
                  QStringLiteral("Die Empfängersteuerung ist eingeschaltet, aber es ist kein Empfängertreiber "
                                 "gewählt.\nBitte unter \"Optionen - Einstellungen\", Seite KW-Rx, einen Treiber "
                                 "wählen."),
                  QMessageBox::Ok, Main_Window());
  box.setObjectName("noReceiverDriver");
  box.exec();
}

void Set_CommandHook(CommandHook hook) { commandHook = hook; }

void Release_DeferredCommands() {
  while (!deferred.empty()) {
    const auto [command, param] = deferred.front();
    deferred.pop_front();
    // Queued rather than called directly: Dispatch_Command would put the command back into this
    // queue if a box were open, and the loop would not end. Queuing also keeps the order and lets
    // the code that closed the box return first.
    QMetaObject::invokeMethod(
        qApp, [command, param] { Dispatch_Command(command, param); }, Qt::QueuedConnection);
  }
}

void Dispatch_Command(int command, std::intptr_t param) {
  if (Report_BoxOpen()) {
    deferred.emplace_back(command, param);
    return;
  }
  if (Main_Window() == nullptr) return;
  if (commandHook != nullptr && commandHook(command, param)) return;
  switch (command) {
    case 201:
    case 202:
    case 204:
    case 205:
    case 206:
    case 207: File_Command(command, param); break;
    case 301:
    case 302:
    case 304:
    case 305:
    case 306:
    case 307: Edit_Command(command); break;
    case 310: case 311: case 312: case 313: case 314: case 315: case 316:
    case kZoomFit: Set_Zoom(command); break;
    case 401:
    case 402:
    case 412:
    case 413:
    case 414: Fax_Command(command); break;
    case 406: Station_List(); break;
    case 416:
    case 420:
      Main_Window()->Setup_ScrollBars();
      Timer_Command(command);
      break;
    case 418:
      Main_Window()->Setup_ScrollBars();
      Run_TimerDialog(Main_Window());
      Focus_Client();
      break;
    case 502: Show_ColourDepthDialog(); Focus_Client(); break;
    // The opened receiver dialog keeps the focus: it is where the user works next.
    case 505: if (Show_ReceiverDialog(Main_Window()) == nullptr) Focus_Client(); break;
    case 504: Settings_Notebook(); Focus_Client(); break;
    case 421: Apply_FoundDrumSpeed(static_cast<int>(param)); break;  // the drum speed of the phasing lines
    case 403: case 404: case 410: case 415: case 417: case 419:
    case 450: case 451: case 452: case 453: Control_Command(command); break;
    case 506: Start_Calibration(); Focus_Client(); break;
    case 507: Clear_Alignment(); Focus_Client(); break;
    case 508: Toggle_AutoStart(); Focus_Client(); break;
    case 509: Run_FilmDialog(Main_Window()); Focus_Client(); break;
    case 901:
    case 902:
    case 903:
    case 904: Help_Command(command); break;
    case 905: Show_ProductInformation(); Focus_Client(); break;
    default: Take_DrumSpeedCommand(command, param); break;  // 421, posted by the acquisition
  }
}
