// Driving the dialogs by their resource ids, and answering the modal
// dialogs and message boxes that a click opens.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>

// The control `id` of `dialog` (object name "id<id>"); fails the test when
// the template has no such control.
template <typename W>
W* Control(QWidget* dialog, int id) {
  W* widget = dialog->findChild<W*>(QStringLiteral("id%1").arg(id));
  EXPECT_NE(widget, nullptr) << "no control id" << id << " of the expected type";
  return widget;
}

// Runs `action` on the next modal window that opens (a click that opens
// one blocks in its event loop until the action closes it). Gives up after
// five seconds, so a box that never comes fails the expectation below
// instead of hanging.
struct ModalAnswer {
  bool done = false;
};
inline std::shared_ptr<ModalAnswer> WhenModalOpens(std::function<void(QWidget*)> action) {
  auto answer = std::make_shared<ModalAnswer>();
  QWidget* before = QApplication::activeModalWidget();
  auto* timer = new QTimer;
  auto polls = std::make_shared<int>(0);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [=] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal != before && modal->isVisible()) {
      timer->stop();
      timer->deleteLater();
      answer->done = true;
      action(modal);
    } else if (++*polls > 1000) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
  return answer;
}

// Answers the next message box: checks title, text and icon, then presses
// `button`.
inline std::shared_ptr<ModalAnswer> AnswerMessageBox(const QString& title, const QString& text,
                                                     QMessageBox::Icon icon, QMessageBox::StandardButton button) {
  return WhenModalOpens([=](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QAbstractButton* b = box != nullptr ? box->button(button) : nullptr;
    if (b == nullptr) {
      ADD_FAILURE() << "a message box with that button was expected";
      modal->close();  // never leave the test hanging in its event loop
      return;
    }
    EXPECT_EQ(box->windowTitle(), title);
    EXPECT_EQ(box->text(), text);
    EXPECT_EQ(box->icon(), icon);
    b->click();
  });
}

inline QStringList Lines(QListWidget* list) {
  QStringList lines;
  for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
  return lines;
}
