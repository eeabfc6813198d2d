// binary_input.cpp -- POSIX streams make no difference between text and binary: nothing to do.
namespace ravlo::tool {

void setStandardInputBinary() {}
void setStandardOutputBinary() {}

} // namespace ravlo::tool
