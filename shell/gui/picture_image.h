// The image store's picture as a Qt image: what the view paints, the
// clipboard copies and printing hands to the printer.
#pragma once

#include <QImage>

#include "shell/area_scaler.h"
#include "shell/image_store.h"

// The first `lines` received lines (line 1 at the top) of `store` as an
// indexed 8-bit image of `width` pixels per line, with the colours the
// pixel values stand for (white/black at one bit per pixel, the grey tables
// otherwise). Lines beyond the bitmap are left out; an empty store or 0
// lines give a null image. Main thread (reads the bitmap through its
// locked row transfers, so a running writer is never torn).
QImage Picture_Image(const ImageStore& store, std::uint32_t width, std::uint32_t lines);

// Lines first + 1 … first + lines of `store` (counted from the top, so
// first 0 starts with line 1) as above; lines beyond the bitmap are left
// out. What the view paints: only the lines in sight.
QImage Picture_ImageLines(const ImageStore& store, std::uint32_t width, std::uint32_t first,
                          std::uint32_t lines);

// The first `rows` rows of an area-averaged copy (shell/area_scaler.h) as a
// grey image that borrows the copy's pixels: valid while `picture` is not
// changed. Null when there is nothing to show.
QImage Scaled_Image(const ScaledPicture& picture, std::uint32_t rows);
