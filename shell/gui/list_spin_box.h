// A spin button over a fixed list of texts ("60", "90", … or "576",
// "288"): the value is the index into the list, the text shown is the
// entry. What the old spin buttons with a string array were.
#pragma once

#include <QSpinBox>
#include <QStringList>

class ListSpinBox : public QSpinBox {
  Q_OBJECT
 public:
  explicit ListSpinBox(QWidget* parent = nullptr);
  // Replaces the list; the value is clamped into it.
  void Set_Entries(const QStringList& entries);
  const QStringList& Entries() const { return entries_; }

 protected:
  QString textFromValue(int value) const override;
  int valueFromText(const QString& text) const override;
  QValidator::State validate(QString& input, int& pos) const override;

 private:
  QStringList entries_;
};
