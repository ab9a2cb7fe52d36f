// Spectrum window 9000: its computing side runs in the drawing thread of
// engine/spectrum.h; this window only paints what the thread made, on the
// main thread, whenever the thread reports a new line.
#include <QDialog>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "engine/gui/control_dialogs.h"
#include "engine/gui/spectrum_view.h"
#include "engine/reception_run.h"
#include "engine/spectrum.h"
#include "shell/gui/qt_ui.h"
#include "ui_spectrum_dialog.h"

namespace {

class SpectrumDialog : public QDialog {
 public:
  explicit SpectrumDialog(QWidget* owner) : QDialog(owner) {
    ui_.setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    QObject::connect(ui_.DID_OK, &QPushButton::clicked, this, &QDialog::accept);
    ui_.tuningText->setText(QStringLiteral("warten auf die nächste Zeile …"));
    // The window stays open between runs; a new run has buffers of its
    // own, which the drawing thread must follow.
    auto* follow = new QTimer(this);
    QObject::connect(follow, &QTimer::timeout, this, [this] { Follow_Run(); });
    follow->start(500);
  }
  ~SpectrumDialog() override { Spectrum_Close(); }

  bool Open() { return Spectrum_Open(Current_Run(), &SpectrumDialog::Notify, this); }

  void done(int result) override {
    // The thread must be gone before the window: it reports to it.
    Spectrum_Close();
    QDialog::done(result);
  }

 private:
  // Drawing thread: hands the repaint to the main thread.
  static void Notify(void* context) {
    auto* dialog = static_cast<SpectrumDialog*>(context);
    QMetaObject::invokeMethod(dialog, [dialog] { dialog->Refresh(); }, Qt::QueuedConnection);
  }

  void Follow_Run() {
    const std::shared_ptr<RunContext> run = Current_Run();
    if (!run || run == Spectrum_Run()) return;
    Spectrum_Close();
    Spectrum_Open(run, &SpectrumDialog::Notify, this);
  }

  void Refresh() {
    const SpectrumFrame frame = Spectrum_LatestFrame();
    // High grey values are black: the bar runs the way the spectrum's
    // axis puts the black tone against the white one.
    ui_.id9001->Set_Levels(frame.levels, frame.lines > 0, frame.audio && frame.markers.blackHz < frame.markers.whiteHz);
    ui_.audioSpectrum->setVisible(frame.audio);
    if (frame.audio) {
      ui_.audioSpectrum->Set_Spectrum(frame.powerDb, frame.markers);
      ui_.tuningText->setText(QStringLiteral("Marken: schwarz %1 Hz, weiß %2 Hz")
                                  .arg(frame.markers.blackHz)
                                  .arg(frame.markers.whiteHz));
    } else {
      ui_.tuningText->setText(QStringLiteral("Das Audiospektrum gibt es nur mit der Soundkarte."));
    }
  }

  Ui::SpectrumDialog ui_;
};

QPointer<SpectrumDialog> openSpectrum;

}  // namespace

QDialog* Show_SpectrumDialog(QWidget* owner) {
  if (openSpectrum) {
    openSpectrum->raise();
    openSpectrum->activateWindow();
    return openSpectrum;
  }
  auto* dialog = new SpectrumDialog(owner);
  if (!dialog->Open()) {
    delete dialog;
    return nullptr;
  }
  Centre_Window(dialog);
  dialog->show();
  openSpectrum = dialog;
  return dialog;
}
