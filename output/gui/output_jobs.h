// The two jobs that run beside the window: printing (one document per
// picture on a CUPS queue, or all pictures into one PDF file) and writing a
// cloud film. Each runs on a thread of its own; reception goes on
// meanwhile, because neither touches the image store: the current picture
// is copied out before the job starts and saved pictures are read from
// their files. A second start while a job of the same kind runs is
// refused (the caller tells the user).
//
// The window learns of the end by polling *_JobRunning() (the dialogs run
// a timer); the worker threads never call into Qt's widgets.
//
// Threads: every function here is for the main thread.
#pragma once

#include <QImage>
#include <QPageLayout>
#include <optional>
#include <string>
#include <vector>

#include "output/flc_file.h"

// A picture prints at its true shape (print_layout.h) in grey, or, when it
// is two-level, in crisp black and white: scaled down by the mean of what
// each printer dot covers and then cut at half, never blurred. A picture
// file of one bit per pixel counts as two-level, as it does when loaded.
struct PrintPicture {
  QImage image;              // the current picture (line 1 at the top); null for a file
  bool twoLevel = false;     // the image is black and white (not dithered grey)
  std::string fileName;      // the document's name, and the file to read when the image is null
  bool doubleSize = false;   // four pages, a quarter of the picture each
  bool noBorder = false;     // "ohne Rand"
};

struct PrintRequest {
  std::vector<PrintPicture> pictures;
  int copies = 1;                         // 1 … 9
  std::string queue;                      // the CUPS queue, when printing
  std::string pdfPath;                    // the PDF file, when saving as PDF (queue ignored)
  std::optional<QPageLayout> pageLayout;  // job properties chosen for this queue, if any
  int pdfDotsPerInch = 300;               // the PDF page's resolution: the dots the picture is averaged to
};

// The first `lines` lines of the image store as the picture a print job
// takes (a copy: reception may go on meanwhile), two-level when the store
// holds plain black and white. A null image when there is nothing to print.
// Main thread.
PrintPicture Store_PrintPicture(std::uint32_t lines);

// Starts the print thread. false (and nothing started) when a print job
// still runs.
bool Start_PrintJob(PrintRequest request);
bool Print_JobRunning();
// Once the job has ended: its messages (German sentences, empty when all
// went well) and the documents it handed over; clears them.
struct JobOutcome {
  std::vector<std::string> messages;
  int documents = 0;  // print: documents handed to the queue or pages' files written; film: frames appended
};
JobOutcome Take_PrintOutcome();
// Blocks until the print thread has ended (tests, program end).
void Wait_PrintJob();

// Starts the film thread: reads each picture, scales it into the frame
// bitmap (a record of its own, built here at the film's size and released
// once the job has been collected), appends the frame, then finishes the
// film (closing frame, header, rename). false when a film is being written
// or the frame bitmap cannot be built (the film is then abandoned).
bool Start_FilmJob(FilmWriter film, std::vector<std::string> pictures);
bool Film_JobRunning();
JobOutcome Take_FilmOutcome();
void Wait_FilmJob();

// The picture file `path` as an image (line 1 at the top), or a null image
// with the reason in `why`. Any thread.
QImage Picture_FileImage(const std::string& path, std::string& why);
