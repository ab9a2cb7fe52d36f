/*
 * Finds a folder of HTML pages once, then shows single pages from it in one browser window that is
 * built on demand and reused. Help_Create must run first: it sets the flag that Help_Command,
 * Help_ShowPanel and Help_ForFocus test before they go on to Show_Page. For F1 the page number
 * comes from object names, searched from the focused widget up through its parents. A page missing
 * in Show_Page leads through Help_Error to Help_Destroy, and from then on those entry points show
 * nothing until Help_Create succeeds again.
 */
#include "shell/gui/help.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <string>

#include "resources/string_table.h"
#include "shell/error_reports.h"
#include "shell/gui/main_window.h"

namespace {

constexpr int kStringHelpTitle = 21027;
constexpr int kStringHelpMissing = 21028;
constexpr int kStringHelpManager = 21029;
constexpr int kStringHelpErrorCaption = 21030;
// Our help manager's one error: a page the program asked for is missing.
constexpr unsigned kHelpErrorNoPage = 0x1004;

// The QPointer turns null by itself when the dialog is deleted, whether by closing or along with
// its owner. The plain text pointer does not, so it may be used only while browser is set;
// Browser() sets both together.
struct HelpState {
  bool available = false;
  std::string directory;
  QPointer<QDialog> browser;
  QTextBrowser* text = nullptr;
};
HelpState help;

// A set KIVO_HELP_DIR replaces the other candidates rather than preceding them, so a wrong value
// there means no help at all. A folder counts only if it holds both index.html and 100.html; an
// empty result means none did.
std::string Find_HelpDirectory() {
  QStringList candidates;
  const QByteArray fromEnv = qgetenv("KIVO_HELP_DIR");
  if (!fromEnv.isEmpty()) {
    candidates << QString::fromLocal8Bit(fromEnv);
  } else {
    candidates << QCoreApplication::applicationDirPath() + "/../share/kivo/help";
#ifdef KIVO_HELP_SOURCE_DIR
    candidates << QStringLiteral(KIVO_HELP_SOURCE_DIR);
#endif
  }
  for (const QString& dir : candidates) {
    if (QFileInfo::exists(dir + "/index.html") && QFileInfo::exists(dir + "/100.html"))
      return QDir(dir).absolutePath().toStdString();
  }
  return {};
}

// Help asked for from a modal dialog (the settings notebook's "~Hilfe")
// belongs to that dialog: a window owned by anything else would stay
// blocked for as long as the dialog runs.
QWidget* Help_Owner() {
  QWidget* modal = QApplication::activeModalWidget();
  return modal != nullptr ? modal : Main_Window();
}

QDialog* Browser() {
  QWidget* owner = Help_Owner();
  if (help.browser) {
    // setParent hides the window even when it was open, so the caller has to show it again;
    // Qt::Window keeps it a top-level window under its new owner.
    if (help.browser->parentWidget() != owner) help.browser->setParent(owner, Qt::Window);
    return help.browser;
  }
  auto* dialog = new QDialog(owner, Qt::Window);
  dialog->setObjectName("helpBrowser");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QString::fromUtf8(String_Text(kStringHelpTitle)));
  dialog->resize(640, 560);
  auto* layout = new QVBoxLayout(dialog);
  auto* buttons = new QHBoxLayout;
  auto* back = new QPushButton(QStringLiteral("&Zurück"), dialog);
  auto* forward = new QPushButton(QStringLiteral("&Vorwärts"), dialog);
  auto* contents = new QPushButton(QStringLiteral("&Inhalt"), dialog);
  auto* close = new QPushButton(QStringLiteral("&Schließen"), dialog);
  buttons->addWidget(back);
  buttons->addWidget(forward);
  buttons->addWidget(contents);
  buttons->addStretch();
  buttons->addWidget(close);
  auto* text = new QTextBrowser(dialog);
  text->setObjectName("helpText");
  text->setSearchPaths({QString::fromStdString(help.directory)});
  layout->addLayout(buttons);
  layout->addWidget(text);
  QObject::connect(back, &QPushButton::clicked, text, &QTextBrowser::backward);
  QObject::connect(forward, &QPushButton::clicked, text, &QTextBrowser::forward);
  QObject::connect(text, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
  QObject::connect(text, &QTextBrowser::forwardAvailable, forward, &QPushButton::setEnabled);
  QObject::connect(contents, &QPushButton::clicked, text,
                   [text] { text->setSource(QUrl::fromLocalFile(QString::fromStdString(help.directory) + "/index.html")); });
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
  // Both start disabled because a new browser has no history; the signals connected above switch
  // them from then on.
  back->setEnabled(false);
  forward->setEnabled(false);
  help.browser = dialog;
  help.text = text;
  return dialog;
}

void Show_Page(const QString& file) {
  const QString path = QString::fromStdString(help.directory) + "/" + file;
  // Tested before Browser() so that a missing page never opens an empty window.
  if (!QFileInfo::exists(path)) {
    Help_Error(kHelpErrorNoPage);
    return;
  }
  QDialog* dialog = Browser();
  help.text->setSource(QUrl::fromLocalFile(path));
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

}  // namespace

bool Help_Create() {
  help.directory = Find_HelpDirectory();
  help.available = !help.directory.empty();
  if (!help.available) Show_ReportBox(String_Text(kStringHelpTitle), String_Text(kStringHelpMissing));
  return help.available;
}

bool Help_Available() { return help.available; }

const char* Help_Directory() { return help.directory.c_str(); }

// The directory is kept; the cleared flag alone turns help off. Since Qt defers the deletion that
// close() starts, the pointer is cleared by hand, or Browser() could hand out the dying dialog.
void Help_Destroy() {
  help.available = false;
  if (help.browser) help.browser->close();
  help.browser = nullptr;
  help.text = nullptr;
}

void Help_Command(int command) {
  if (!help.available) return;
  switch (command) {
    case 901: Show_Page(QStringLiteral("index.html")); break;
    case 902: Show_Page(QStringLiteral("100.html")); break;
    case 903: Show_Page(QStringLiteral("0.html")); break;
    case 904: Show_Page(QStringLiteral("40000.html")); break;
    default: break;
  }
}

// The number is used as it stands, without Panel_Page: 1100 asks for 1100.html here, while F1 on
// the same dialog asks for 1000.html.
void Help_ShowPanel(int panel) {
  if (!help.available) return;
  Show_Page(QString::number(panel) + ".html");
}

namespace {

// Windows whose page carries another number: the timer dialog 1100 has
// always had its help under 1000.
int Panel_Page(int panel) { return panel == 1100 ? 1000 : panel; }

bool Page_Exists(int panel) {
  return QFileInfo::exists(QString::fromStdString(help.directory) + QStringLiteral("/%1.html").arg(panel));
}

// The panel a widget's name stands for ("id30600" a page or dialog,
// "menu400" a menu of the main window), or 0.
int Panel_Of(const QWidget* widget) {
  const QString name = widget->objectName();
  for (const QLatin1String prefix : {QLatin1String("id"), QLatin1String("menu")}) {
    if (!name.startsWith(prefix)) continue;
    bool ok = false;
    // The whole rest of the name must be a number: "id1100" gives 1100 and then page 1000, while
    // "idle" fails here and ends as 0.
    const int panel = name.mid(prefix.size()).toInt(&ok);
    if (ok && panel > 0) return Panel_Page(panel);
  }
  return 0;
}

}  // namespace

int Help_PanelFor(const QWidget* focus) {
  if (focus == nullptr) return 0;
  const QWidget* top = focus->window();
  // The main window's help is the contents; its bars and view are parts of it.
  if (top == Main_Window() || top == help.browser) return 0;
  for (const QWidget* w = focus; w != nullptr; w = w->parentWidget()) {
    const int panel = Panel_Of(w);
    // A numbered widget without a page is passed over in favour of its parents, so F1 does not run
    // into the missing-page error that would end help.
    if (panel != 0 && Page_Exists(panel)) return panel;
    if (w == top && !w->inherits("QMenu")) break;  // a submenu goes on to the menu it opens from
  }
  return 0;
}

int Help_ForFocus(const QWidget* focus) {
  if (!help.available) return -1;
  const int panel = Help_PanelFor(focus);
  Show_Page(panel != 0 ? QString::number(panel) + QStringLiteral(".html") : QStringLiteral("index.html"));
  return panel;
}

void Help_Error(unsigned code) {
  if (help.available && code != 0) {
    Show_ReportBox(String_Format(kStringHelpErrorCaption, code), String_Text(kStringHelpManager));
    Help_Destroy();
    return;
  }
  Show_ReportBox(String_Text(kStringHelpTitle), String_Text(kStringHelpMissing));
}
