// SPDX-License-Identifier: BSD-2-Clause
#include "checksums/checksum_names.h"

// Decides when a name must be escaped for a one-line record, and converts it both ways. Escaping
// the backslash itself keeps the two apart: a newline becomes \n, while a backslash followed by n
// becomes \\n.
bool digestLineEscapes(const std::string& name) {
  return name.find_first_of("\\\n\r") != std::string::npos;
}

bool checkLineEscapes(const std::string& name) {
  return name.find('\n') != std::string::npos;
}

std::string escapedName(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

bool unescapeName(const std::string& text, std::string& name) {
  name.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      name += text[i];
      continue;
    }
    // A lone backslash at the end is refused; name then keeps what was decoded before it.
    if (++i == text.size()) return false;
    if (text[i] == '\\')
      name += '\\';
    else if (text[i] == 'n')
      name += '\n';
    else if (text[i] == 'r')
      name += '\r';
    else
      return false;
  }
  return true;
}
