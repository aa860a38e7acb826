// Reading back the PNG files of the report, for the tests: libpng's simplified
// reader, which checks the file's structure and checksums as it decodes.
#ifndef BLOCKMOTION_TESTS_PNG_READ_H
#define BLOCKMOTION_TESTS_PNG_READ_H

#include <string>

// The pixels of the PNG file at path, row after row, one byte per pixel when
// it is grey and three (red, green, blue) when it is colour; width, height
// and channels (1 or 3) say which. Returns false, with error naming why, when
// the file cannot be read, is not a whole PNG file, or is not 8-bit grey or
// colour without alpha.
bool read_png(const std::string &path, std::string &pixels, int &width, int &height, int &channels,
              std::string &error);

#endif
