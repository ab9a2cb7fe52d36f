// kivo: the desktop program.
#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "config/demo_profile.h"
#include "platform/module.h"
#include "resources/licence.h"
#include "shell/gui/dispatch.h"
#include "shell/gui/help.h"
#include "shell/gui/language.h"
#include "shell/gui/main_window.h"
#include "shell/gui/qt_ui.h"
#include "tools/demo_signal.h"

namespace {

int signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t signalsSeen = 0;

// The first SIGTERM or SIGINT closes the window as the user would (the
// run stopped, the profile written); a second one ends the program at once.
extern "C" void On_TerminateSignal(int signal) {
  if (signalsSeen != 0) _exit(128 + signal);
  signalsSeen = 1;
  const char byte = static_cast<char>(signal);
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// Closes the program in order once nothing modal is open: each box or
// dialog is closed first (a question answers No, which keeps things as they
// are), and the window goes only when no code waits in one of them any
// more and its creation is over; until then this looks again shortly.
void Close_InOrder() {
  if (QWidget* modal = QApplication::activeModalWidget()) {
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
    QTimer::singleShot(20, qApp, Close_InOrder);
    return;
  }
  MainWindow* window = Main_Window();
  if (window != nullptr && (!window->isVisible() || Report_BoxOpen())) {
    QTimer::singleShot(20, qApp, Close_InOrder);
    return;
  }
  if (window != nullptr) {
    // Nobody is there to answer the unsaved-picture question.
    window->Close_Unattended();
  } else {
    QCoreApplication::quit();
  }
}

void Install_SignalHandlers(QApplication& app) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
    char byte = 0;
    [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &byte, 1);
    notifier->setEnabled(false);
    Close_InOrder();
  });
  struct sigaction action{};
  action.sa_handler = On_TerminateSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

constexpr const char* kUsage =
    "Aufruf: kivo [--dir DIR] [--demo] [BILD.BMP]\n"
    "KIVO - Wetterfax-Empfang.\n"
    "\n"
    "  --dir DIR   Arbeitsverzeichnis (KIVO.INI, Stationsliste, Bilder, Treiber);\n"
    "              ohne --dir das aktuelle, bei einer Installation\n"
    "              ~/.local/share/kivo\n"
    "  --demo      ohne KIVO.INI im Arbeitsverzeichnis: Einstellungen für die\n"
    "              eingebaute Demo-Sendung anlegen (Soundkarte \"demo\",\n"
    "              automatischer Start und Speichern)\n"
    "  BILD.BMP    dieses Bild nach dem Start öffnen\n"
    "  --version   Version und Lizenz\n"
    "  -h, --help  diese Hilfe\n";

// Where the program works when no --dir is given. Run from the build tree
// (or any copy of the bare program) that is the current directory, as it
// always was. An installed program is started from the desktop menu, whose
// current directory is the home folder or "/": it keeps its settings,
// lists and pictures in the user's data folder instead, created on the
// first start.
bool Runs_Installed() {
  return QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/kivo/help/index.html"));
}

QString Default_WorkingDirectory() {
  if (!Runs_Installed()) return {};
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data.isEmpty()) return {};
  return data + QStringLiteral("/kivo");
}

}  // namespace

int main(int argc, char** argv) {
  // Help and version need no display.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("kivo %s\n%s", KIVO_VERSION_TEXT, kLicenceNotice);
      return 0;
    }
  }
  Register_DemoSignal();  // the sound card's "demo" device
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kivo"));
  QApplication::setApplicationVersion(QStringLiteral(KIVO_VERSION_TEXT));
  Load_QtGerman();

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("KIVO – Wetterfax-Empfang"));
  parser.addPositionalArgument(QStringLiteral("BILD.BMP"), QStringLiteral("dieses Bild nach dem Start öffnen"));
  const QCommandLineOption dirOption(QStringLiteral("dir"),
                                     QStringLiteral("Arbeitsverzeichnis (KIVO.INI, Stationsliste, Bilder)."),
                                     QStringLiteral("DIR"));
  const QCommandLineOption demoOption(
      QStringLiteral("demo"),
      QStringLiteral("Ohne KIVO.INI im Arbeitsverzeichnis: Einstellungen für die eingebaute "
                     "Demo-Sendung anlegen (Soundkarte \"demo\", automatischer Start und Speichern)."));
  parser.addOption(dirOption);
  parser.addOption(demoOption);
  if (!parser.parse(QCoreApplication::arguments())) {
    std::fprintf(stderr, "kivo: %s\n%s", parser.errorText().toLocal8Bit().constData(), kUsage);
    return 2;
  }

  const QStringList pictures = parser.positionalArguments();
  if (pictures.size() > 1) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // A picture named on the command line is relative to where the user
  // started us, not to --dir.
  const QString picture = pictures.isEmpty() ? QString() : QFileInfo(pictures[0]).absoluteFilePath();

  QString workDir = parser.isSet(dirOption) ? parser.value(dirOption) : Default_WorkingDirectory();
  if (!workDir.isEmpty()) {
    const QByteArray dir = workDir.toLocal8Bit();
    if (!parser.isSet(dirOption) && !QDir().mkpath(workDir)) {
      std::fprintf(stderr, "kivo: Verzeichnis %s kann nicht angelegt werden\n", dir.constData());
      return 2;
    }
    if (::chdir(dir.constData()) != 0) {
      std::fprintf(stderr, "kivo: Verzeichnis %s kann nicht benutzt werden: %s\n", dir.constData(),
                   std::strerror(errno));
      return 2;
    }
  }
  // The driver plugins that came with an installed program live beside it.
  if (Runs_Installed())
    Module_SetInstalledDirectory(
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/" KIVO_PLUGIN_DIR_FROM_BIN)).toStdString());
  if (parser.isSet(demoOption) && !Write_DemoProfileIfMissing()) {
    std::fprintf(stderr, "kivo: KIVO.INI für die Demo kann nicht geschrieben werden\n");
    return 2;
  }

  Install_SignalHandlers(app);
  Help_Create();
  MainWindow* window = Start_Kivo();
  if (!picture.isEmpty()) Open_PictureAtStart(picture.toStdString());
  const int result = QApplication::exec();
  delete window;
  return result;
}
