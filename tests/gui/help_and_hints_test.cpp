// What the window tells a user who is stuck: F1 in any window, F12 when the
// receiver cannot be controlled yet, the first start's warning in front,
// and error texts that say where to look.
#include <QMenu>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>

#include "config/gui/settings_dialog.h"
#include "engine/reception_state.h"
#include "shell/gui/help.h"
#include "shell/gui/view_widget.h"
#include "window_fixture.h"

namespace {

QString Help_Shown() {
  for (QWidget* widget : QApplication::allWidgets()) {
    if (auto* text = qobject_cast<QTextBrowser*>(widget); text != nullptr && text->objectName() == "helpText") {
      return QFileInfo(text->source().path()).fileName();
    }
  }
  return {};
}

class HelpTest : public WindowTest {
 protected:
  void TearDown() override {
    Help_Destroy();
    WindowTest::TearDown();
  }
};

// F1 shows the page of the window the key went to: the contents for the
// main window, the dialog's own page (the timer dialog's is 1000), the page
// of the notebook page in front, a menu's page.
TEST_F(HelpTest, F1ShowsThePageOfTheWindowInFocus) {
  Write_Configured();
  Start();
  ASSERT_TRUE(Help_Create()) << "the pages of the source tree";
  QTest::keyClick(window_->View(), Qt::Key_F1);
  EXPECT_EQ(Help_Shown(), "index.html");

  QString inTimer;
  {
    ModalAnswerer answer([&](QWidget* modal) {
      if (modal->objectName() != "id1100") return;
      QTest::keyClick(modal->findChild<QSpinBox*>("id1106"), Qt::Key_F1);
      inTimer = Help_Shown();
      modal->close();
    });
    Dispatch_Command(418, 0);
  }
  EXPECT_EQ(inTimer, "1000.html");

  QString inSoundPage;
  ASSERT_TRUE(Run_Notebook(window_, [&](QDialog& notebook) {
    QWidget* page = notebook.findChild<QWidget*>("id30600");
    ASSERT_NE(page, nullptr);
    auto* tabs = notebook.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    tabs->setCurrentWidget(page);
    QWidget* control = page->findChild<QWidget*>("id30604");
    ASSERT_NE(control, nullptr);
    QTest::keyClick(control, Qt::Key_F1);
    inSoundPage = Help_Shown();
  }));
  EXPECT_EQ(inSoundPage, "30600.html");

  EXPECT_EQ(Help_PanelFor(window_->findChild<QMenu*>("menu400")), 400);
  EXPECT_EQ(Help_PanelFor(window_->findChild<QMenu*>("menu303")), 300) << "Zoomen has the page of Bearbeiten";
}

TEST_F(WindowTest, F12SaysWhyTheReceiverCannotBeControlled) {
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    Write_Configured([&] {
      receiverBinding.receiverEnabled = enabled ? 1 : 0;
      receiverBinding.driverName[0] = '\0';
    });
    Start();
    ASSERT_FALSE(Enabled(505));
    BoxCatcher catcher;
    QTest::keyClick(window_->View(), Qt::Key_F12);
    QTest::qWait(100);
    if (enabled) {
      ASSERT_EQ(catcher.boxes.size(), 1u);
      EXPECT_TRUE(catcher.boxes[0].text.contains("kein Empfängertreiber")) << catcher.boxes[0].text.toStdString();
      EXPECT_TRUE(catcher.boxes[0].text.contains("Seite KW-Rx"));
    } else {
      EXPECT_TRUE(catcher.boxes.empty()) << "receiver control is off: nothing to explain";
    }
    Close_Window();
  }
}

TEST_F(WindowTest, TheFirstStartsWarningStandsInFrontOfTheWindow) {
  Start();
  QWidget* warning = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == "id9970" && widget->isVisible()) warning = widget;
  }
  ASSERT_NE(warning, nullptr);
  EXPECT_TRUE(Wait_Until([&] { return QApplication::activeWindow() == warning; }, 1000));
}

// The errors a first start runs into name what to check, not a key of
// the profile: the missing port and the missing sound device.
TEST_F(WindowTest, ErrorsNameThePortAndTheSettingsPage) {
  struct Case {
    std::function<void()> adjust;
    QString text;
  };
  const Case cases[] = {
      {[] {
         converterType = 1;
         std::memcpy(serialPortSettings.portName, "COM3", 5);
       },
       QStringLiteral("[002] Datei nicht gefunden\nSchnittstelle COM3")},
      {[] { soundDevice = "hw:9,0"; },  // a plain name, but no such card
       QStringLiteral("Das Aufnahmegerät ist nicht vorhanden (Optionen - Einstellungen, Seite Soundkarte).")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    Write_Configured(c.adjust);
    Start();
    BoxCatcher catcher;
    Dispatch_Command(401, 0);
    QTest::qWait(100);
    ASSERT_FALSE(catcher.boxes.empty());
    EXPECT_EQ(catcher.boxes[0].text, c.text);
    EXPECT_EQ(receptionState.runActive.load(), 0u);
    Close_Window();
  }
}

}  // namespace
