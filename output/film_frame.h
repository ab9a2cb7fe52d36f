// The frame bitmap of a cloud film: a second image-store record of its own
// (8 bits per pixel, the film's frame size) that each picture is scaled
// into before its frame is written. Its pixel values are the film's palette
// indices, so its colour table is the film's grey ramp (index k is grey k).
//
// Threads: Init_FrameBitmap and Delete_Bitmaps on the main thread; the
// transfers on the film thread (each is one locked transfer of the
// record).
#pragma once

#include <cstdint>
#include <vector>

#include "shell/image_store.h"

// Builds `frame` at width × height, 8 bits per pixel, erased to white.
// Returns 1, or 0 when memory ran out (reported by Init_Bitmaps).
int Init_FrameBitmap(ImageStore& frame, std::uint32_t width, std::uint32_t height);

// Puts width × height palette indices (rows from the top) into the frame.
void Store_FramePixels(ImageStore& frame, const std::vector<std::uint8_t>& pixels);

// The frame's pixels, rows from the top, as the film stores them.
void Read_FramePixels(const ImageStore& frame, std::vector<std::uint8_t>& pixels);
