// What the program knows about the picture in the image store beyond its
// pixels: whether it has been saved since it was received or loaded, and the
// name of the file it came from or went to.
//
// Threads: main thread only (start commands, save, load, close).
#pragma once

#include <string>

// false from every start of a reception run until the picture is saved.
extern bool pictureSaved;
// The picture's current file name ("" before the first save or load).
extern std::string currentFileName;
