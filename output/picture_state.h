// What the program knows about the picture in the image store beyond its
// pixels: whether it has been saved since it was received or loaded, and the
// name of the file it came from or went to.
//
// Threads: main thread only (start commands, save, load, close).
#pragma once

#include <cstdint>
#include <string>

// false from every start of a reception run until the picture is saved.
extern bool pictureSaved;
// The picture's current file name ("" before the first save or load).
extern std::string currentFileName;

// Counts the pictures the store has held: raised by every start of a
// reception run and every load, so that an automatic save can tell the
// picture it saved from a later one started in the same minute.
extern std::uint32_t pictureGeneration;
// pictureGeneration when currentFileName was last set: the name belongs to
// the picture in the store only while the two agree (a run started since
// has not been saved under it).
extern std::uint32_t fileNameGeneration;

// The latest failed save, for tools that explain failures in plain words
// (the window shows the DOS error report): the errno of the failure and
// the file it was for; error 0 when the latest save worked.
struct SaveFailure {
  int error = 0;
  std::string path;
};
extern SaveFailure lastSaveFailure;
