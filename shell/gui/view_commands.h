// The picture commands of the view: erase, invert, resynchronise, copy to
// the clipboard, page preview, and the colour-depth dialog.
//
// Threads: main thread only; the commands are reachable only while no
// reception run is active ("~Bearbeiten" and "~Optionen" are disabled
// during a run), so they never race with the writer.
#pragma once

#include <QRectF>
#include <QSize>
#include <QString>
#include <QWidget>
#include <cstdint>

#include "shell/area_scaler.h"

// 306: the bitmap erased to white, lineCount 0; 201, 202 and 506 disabled.
void Erase_Picture();

// 305: every received line inverted in place, row by row, with the
// progress dialog 9900. Its "~Abbruch" ends the work between two rows:
// every row is then either inverted or untouched. Returns the rows done.
std::uint32_t Invert_Picture();

// 302 (kind 0) and 307 (kind 1) switch the mode on; the next click in the
// view does the work. `on` false ends the mode (the menus come back).
void Start_Resynchronise(bool on);

// Rotates the first displayScanBytes bytes of bitmap rows 0 … row − 1
// (kind 1: the lines received after the clicked one) or of every row (kind
// 0) left by the bytes of `column` window pixels (column ÷ zoom picture
// pixels, rounded up to whole 32-bit words). A shift beyond the line does
// nothing. With the progress dialog 9900, cancellable between rows. Returns
// the rows done.
std::uint32_t Resynchronise(std::int32_t row, std::int32_t column);

// 301: the received lines (displayWidth × lineCount) as an image in their
// true colours on the clipboard.
void Copy_ToClipboard();

// 304: dialog 6000, modal.
void Show_PagePreview();

// 502: dialog 7000, modal; an OK rebuilds the picture in the chosen depth.
void Show_ColourDepthDialog();

// The page preview's drawing area 6001: the received lines at the chart's
// true shape, as wide as the area (a picture too long for that as high as
// the area, centred across), at the top; smaller than the picture by area
// averaging, so the chart stays readable.
class PreviewArea : public QWidget {
  Q_OBJECT
 public:
  explicit PreviewArea(QWidget* parent = nullptr) : QWidget(parent) {}
  // Where the picture is drawn in the area (empty without lines).
  QRectF Picture_Rect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ScaledPicture scaled_;     // made for scaledFor_; the picture does not change while the dialog is open
  QSize scaledFor_;
};

// The page preview's title: the file the picture in the store came from or
// went to, else the start of its reception (string 21016), with its size.
QString Preview_Title();

// The resynchronisation columns are multiples of the clock tick (the one
// the line-start buttons step by), in milliseconds taken as pixels.
int Timer_TickMs();
