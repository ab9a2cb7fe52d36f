// libFuzzer target for the signal generator's PBM/PGM reader (--image):
// any bytes, as a file the user names, are read as a picture.
//
// Beyond "no crash, no sanitizer report" it checks the reader's promises:
// a refusal names the file and leaves the output alone; an accepted
// picture has width × height grey values within the sizes it takes, and
// written back as a raw PGM it reads the same again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/siggen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  GreyImage image;
  image.width = 7;
  std::string error;
  if (!Parse_Pnm(data, size, "bild.pgm", image, error)) {
    if (error.rfind("bild.pgm: ", 0) != 0) std::abort();
    if (image.width != 7 || !image.pixels.empty()) std::abort();
    return 0;
  }
  if (image.width < 1 || image.height < 1 || image.width > 65535 || image.height > 65535) std::abort();
  if (image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
    std::abort();
  }
  const std::vector<std::uint8_t> raw = Encode_Pnm(image, PnmKind::PgmRaw);
  GreyImage back;
  if (!Parse_Pnm(raw.data(), raw.size(), "zurück.pgm", back, error)) std::abort();
  if (back.width != image.width || back.height != image.height || back.pixels != image.pixels) std::abort();
  return 0;
}
