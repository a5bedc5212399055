// SPDX-License-Identifier: BSD-2-Clause
#include "support/shell_quoting.h"

#include <cstring>
#include <cwchar>
#include <cwctype>

namespace {

// A run of bytes that is shown as one character, or one byte that is not.
struct Unit {
  size_t length;
  bool printable;
};

Unit unitAt(const std::string& s, size_t at, std::mbstate_t& state) {
  const auto c = static_cast<unsigned char>(s[at]);
  if (c < 0x80) return {1, c >= 0x20 && c < 0x7f};
  wchar_t wide;
  const size_t n = std::mbrtowc(&wide, s.data() + at, s.size() - at, &state);
  if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
    state = std::mbstate_t{};
    return {1, false};
  }
  return {n, std::iswprint(static_cast<wint_t>(wide)) != 0};
}

// Characters a shell would act on: anywhere, or only at the start.
bool specialAnywhere(char c) {
  return std::strchr(" !\"$&'()*:;<=>?[\\^`|", c);
}
bool specialFirst(char c) { return c == '#' || c == '~'; }

// Characters that keep their meaning inside double quotes.
bool activeInDoubleQuotes(char c) { return std::strchr("$`\"\\!", c); }

struct Survey {
  bool needsQuotes = false;
  bool hasSingleQuote = false;
  bool doubleQuotesFit = true;  // no control bytes, nothing active in "..."
};

Survey survey(const std::string& name) {
  Survey found;
  found.needsQuotes = name.empty() || specialFirst(name[0]);
  std::mbstate_t state{};
  for (size_t at = 0; at < name.size();) {
    const Unit unit = unitAt(name, at, state);
    const char c = name[at];
    if (!unit.printable) found.doubleQuotesFit = false;
    if (!unit.printable || (unit.length == 1 && specialAnywhere(c)))
      found.needsQuotes = true;
    if (c == '\'') found.hasSingleQuote = true;
    if (unit.length == 1 && activeInDoubleQuotes(c))
      found.doubleQuotesFit = false;
    at += unit.length;
  }
  return found;
}

void appendEscape(std::string& out, unsigned char c) {
  static const char named[] = "abtnvfr";  // for bytes 7 to 13
  out += '\\';
  if (c >= 7 && c <= 13) {
    out += named[c - 7];
    return;
  }
  out += static_cast<char>('0' + (c >> 6));
  out += static_cast<char>('0' + ((c >> 3) & 7));
  out += static_cast<char>('0' + (c & 7));
}

// '...' around printable runs, $'...' around the rest, '\'' for quotes.
std::string singleQuoted(const std::string& name) {
  std::string out = "'";
  bool inDollar = false;  // inside $'...' rather than '...'
  std::mbstate_t state{};
  for (size_t at = 0; at < name.size();) {
    const Unit unit = unitAt(name, at, state);
    if (!unit.printable) {
      if (!inDollar) out += "'$'";
      inDollar = true;
      for (size_t i = 0; i < unit.length; ++i)
        appendEscape(out, static_cast<unsigned char>(name[at + i]));
    } else if (name[at] == '\'') {
      out += "'\\''";
      inDollar = false;
    } else {
      if (inDollar) out += "''";
      inDollar = false;
      out.append(name, at, unit.length);
    }
    at += unit.length;
  }
  return out + "'";
}

}  // namespace

std::string quoteForMessage(const std::string& name) {
  const Survey found = survey(name);
  if (!found.needsQuotes) return name;
  if (found.hasSingleQuote && found.doubleQuotesFit) return '"' + name + '"';
  return singleQuoted(name);
}
