#include "output/picture_state.h"

bool pictureSaved = true;  // an empty store has nothing to lose
std::string currentFileName;
std::uint32_t pictureGeneration = 0;
std::uint32_t fileNameGeneration = 0;
SaveFailure lastSaveFailure;
