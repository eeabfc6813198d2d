// standard_input.h -- reading the whole of standard input as bytes, whatever the platform's text conventions.
#pragma once

#include <vector>

namespace ravlo::tool {

// Appends everything left on standard input to bytes, untranslated (no line
// end or end-of-file character is interpreted).  False on a read error, with
// errno telling why.
bool readStandardInput(std::vector<unsigned char> &bytes);

// Puts standard input in binary mode; one file per platform (posix/, win32/).
void setStandardInputBinary();

// Puts standard output in binary mode, for an image written there.
void setStandardOutputBinary();

} // namespace ravlo::tool
