// binary_input.cpp -- puts standard input and output in binary mode, so that CR LF and Ctrl-Z pass untranslated.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

namespace ravlo::tool {

void setStandardInputBinary() { _setmode(_fileno(stdin), _O_BINARY); }
void setStandardOutputBinary() { _setmode(_fileno(stdout), _O_BINARY); }

} // namespace ravlo::tool
