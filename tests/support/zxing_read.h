#pragma once
// ZXing's reader for the tests that decode what was drawn, without ZXing's
// error macros: they would rewrite the project's FormatError in a unity build.

#include <ZXing/ReadBarcode.h>

#undef FormatError
#undef ChecksumError
#undef UnsupportedError
