// kivo-film: appends saved pictures to a cloud film from the command line,
// for stations that run unattended (a cron job after each reception). The
// same film writer and scaling as the window's film dialog: a new film gets
// the size and rate given here, an existing one keeps its own; a file the
// dialog would refuse is refused here too and left as it was.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "output/flc_file.h"
#include "output/picture_read.h"
#include "resources/licence.h"
#include "shell/image_store.h"
#include "tools/cli_words.h"

namespace {

constexpr const char* kUsage =
    "Usage: kivo-film [--size WxH] [--fps N] FILM.FLC PICTURE.BMP...\n"
    "\n"
    "Appends the pictures, in the order given, to the cloud film FILM.FLC (FLC,\n"
    "8 bits per pixel, uncompressed frames), creating it when it does not exist.\n"
    "Each picture (a KIVO bitmap file) is scaled to the film's frame size.\n"
    "\n"
    "  --size WxH   frame size of a new film: 160x120, 320x240, 640x480, 800x600\n"
    "               or one of these upright (120x160 ...); default 320x240\n"
    "  --fps N      frames per second of a new film, 1 to 25; default 4\n"
    "  --version    the version and the licence\n"
    "  -h, --help   this text\n"
    "\n"
    "An existing film keeps its own frame size and rate. Only films written by\n"
    "KIVO that end with their closing frame are appended to; any other file is\n"
    "refused and not changed. The film is rewritten through a copy, so a failure\n"
    "leaves it as it was.\n"
    "\n"
    "Exit status: 0 every picture was appended; 1 some or all pictures could not\n"
    "be read and were left out (the others are in the film); 2 bad usage, a\n"
    "refused film or a film that could not be written (it is unchanged).\n";

// The defaults stand unless an option replaces them. An empty film name means that none has been
// given yet.
struct Options {
  std::uint32_t width = 320;
  std::uint32_t height = 240;
  std::uint32_t fps = 4;
  std::string film;
  std::vector<std::string> pictures;
};

// Does not return, so callers can go on as if their check had passed.
[[noreturn]] void Usage_Error(const std::string& what) {
  std::fprintf(stderr, "kivo-film: %s\nTry 'kivo-film --help'.\n", what.c_str());
  std::exit(2);
}

// The trailing %c catches leftovers: "320x240" converts two items and passes, "320x240a" converts
// three and fails, "320" only one. The outputs are set only on success.
bool Parse_Size(const std::string& text, std::uint32_t& width, std::uint32_t& height) {
  unsigned w = 0, h = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%ux%u%c", &w, &h, &tail) != 2) return false;
  if (!Film_SizeAllowed(w, h)) return false;
  width = w;
  height = h;
  return true;
}

// The command line through CLI11, in the words of the other tools. Values
// are checked by our own code so that the messages stay as they were.
Options Parse_Options(int argc, char** argv) {
  Options o;
  CLI::App app{"kivo-film"};
  app.set_help_flag();
  app.allow_extras(false);
  app.option_defaults()->disable_flag_override();
  bool help = false, version = false;
  std::vector<std::string> files;
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);
  app.add_option_function<std::string>("--size", [&o](const std::string& v) {
    if (!Parse_Size(v, o.width, o.height)) {
      Usage_Error("--size must be one of 160x120, 320x240, 640x480, 800x600 or these upright, not '" + v + "'");
    }
  });
  app.add_option_function<std::string>("--fps", [&o](const std::string& v) {
    char* end = nullptr;
    errno = 0;
    const long fps = std::strtol(v.c_str(), &end, 10);
    if (errno != 0 || v.empty() || *end != '\0' || fps < 1 || fps > 25) {
      Usage_Error("--fps needs a whole number from 1 to 25, not '" + v + "'");
    }
    o.fps = static_cast<std::uint32_t>(fps);
  });
  // Words after "--" are files whatever they look like (a film named "-x").
  app.add_option("files", files);

  if (const std::string refusal = Parse_InOurWords(app, argc, argv); !refusal.empty()) Usage_Error(refusal);
  if (help) {
    std::fputs(kUsage, stdout);
    std::exit(0);
  }
  if (version) {
    std::printf("kivo-film %s\n%s", KIVO_VERSION_TEXT, kLicenceNotice);
    std::exit(0);
  }
  if (files.empty()) Usage_Error("no film given");
  o.film = files.front();
  o.pictures.assign(files.begin() + 1, files.end());
  if (o.pictures.empty()) Usage_Error("no picture given");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit must make the write fail (and the film stay as it
  // was), not kill us with the copy half written.
  ::signal(SIGXFSZ, SIG_IGN);
  const Options o = Parse_Options(argc, argv);

  FilmWriter film;
  std::string refusal;
  // Negative means refused, with the reason in refusal; positive is an errno value; zero means
  // open.
  const int opened = Open_Film(o.film, o.width, o.height, o.fps, film, refusal);
  if (opened < 0) {
    std::fprintf(stderr, "kivo-film: %s\n", refusal.c_str());
    return 2;
  }
  if (opened > 0) {
    std::fprintf(stderr, "kivo-film: %s: %s (the film is unchanged)\n", o.film.c_str(), std::strerror(opened));
    return 2;
  }

  int leftOut = 0;
  std::vector<std::uint8_t> frame;
  for (const std::string& path : o.pictures) {
    PictureFile picture;
    std::string why;
    // Follows the same convention as Open_Film, with the text in why.
    const int read = Read_PictureFile(path, kBitmapHeight, picture, why);
    if (read != 0) {
      std::fprintf(stderr, "kivo-film: %s: %s (left out)\n", path.c_str(), read > 0 ? std::strerror(read) : why.c_str());
      ++leftOut;
      continue;
    }
    FilmSource source;
    source.pixels = picture.cx;
    source.lines = picture.cy;
    source.depth = picture.depth;
    source.rowBytes = picture.rowBytes;
    // Borrowed pointer: picture must outlive the scaling call.
    source.rows = picture.rows.data();
    source.colours = picture.colours;
    // Takes the size from film, not from the options, because an existing film keeps its own.
    Scale_ToFrame(source, film.width, film.height, frame);
    if (int err = Write_FilmFrame(film, frame.data())) {
      std::fprintf(stderr, "kivo-film: %s: %s (the film is unchanged)\n", o.film.c_str(), std::strerror(err));
      // Gives up the whole run, including frames already written from earlier pictures.
      Abandon_Film(film);
      return 2;
    }
  }
  const std::uint32_t appended = film.written;
  // Reached even when every picture was left out; the exit status is then 1.
  if (int err = Finish_Film(film)) {
    std::fprintf(stderr, "kivo-film: %s: %s (the film is unchanged)\n", o.film.c_str(), std::strerror(err));
    return 2;
  }
  std::printf("%s: %u frame(s) appended, %u in all, %u x %u at %u frame(s) per second\n", o.film.c_str(),
              static_cast<unsigned>(appended), static_cast<unsigned>(film.startFrame + appended),
              static_cast<unsigned>(film.width), static_cast<unsigned>(film.height),
              static_cast<unsigned>(film.frameRate));
  // One skipped picture is enough for status 1, even though the others were appended.
  return leftOut > 0 ? 1 : 0;
}
