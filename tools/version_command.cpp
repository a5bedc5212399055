#include "version_command.h"

#include <cstdio>

// QUARN_VERSION is the CMake project version, given by the build.
void printVersion() { std::printf("quarn %s\n", QUARN_VERSION); }
