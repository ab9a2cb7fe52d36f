// Reading a picture file without touching the image store or the user
// interface, for the film maker and the command-line tools. The picture
// loader of the window checks files the same way (it is built on this).
//
// A file is accepted only if it carries "KIVO" in its bitmap header and is
// complete: depth 1, 4 or 8, cx 1 … kMaxPictureWidth, cy 1 … maxLines,
// rows right behind the colour table, and as long as its header says.
//
// Threads: any thread; blocks for reading the file (at most about 44 MB).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/image_store.h"

// A picture as read from its file.
struct PictureFile {
  std::uint32_t cx = 0;              // pixels per line
  std::uint32_t cy = 0;              // lines
  std::uint32_t depth = 0;           // bits per pixel: 1, 4 or 8
  std::size_t rowBytes = 0;          // bytes of one row, padded to 32 bits
  std::vector<std::uint8_t> rows;    // cy rows of rowBytes, the lowest line (received last) first
  RGB2 colours[256] = {};            // the file's colour table (2^depth entries used)
};

// Reads and checks the picture file `path`. Returns 0 with `picture`
// complete; a positive errno when the system refused (open, read, a file
// that is not a regular one: EACCES); -1 when the file is not a picture we
// can load, with a German sentence saying why in `refusal`. `maxLines` is
// the most lines accepted (the image store's height).
int Read_PictureFile(const std::string& path, std::int32_t maxLines, PictureFile& picture,
                     std::string& refusal);

// The same on a descriptor the caller has opened (and keeps).
int Read_PictureDescriptor(int fd, std::int32_t maxLines, PictureFile& picture, std::string& refusal);
