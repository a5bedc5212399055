// Reading a command's input.
#ifndef QUARN_TOOLS_INPUT_FILE_H
#define QUARN_TOOLS_INPUT_FILE_H

#include <string>
#include <vector>

// All bytes of the file at path, or of standard input for "-". Throws
// Failure naming the input when it cannot be opened or read, or is a
// directory.
std::vector<unsigned char> readInput(const std::string& path);

#endif  // QUARN_TOOLS_INPUT_FILE_H
