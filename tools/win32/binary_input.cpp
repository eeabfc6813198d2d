// binary_input.cpp -- puts standard input in binary mode, so that CR LF and Ctrl-Z reach the tool untranslated.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

namespace ravlo::tool {

void setStandardInputBinary() { _setmode(_fileno(stdin), _O_BINARY); }

} // namespace ravlo::tool
