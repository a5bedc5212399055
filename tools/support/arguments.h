// SPDX-License-Identifier: BSD-2-Clause
// The command line after the command's name, split the way GNU tools split
// theirs: options anywhere, "--name=value" or "--name value", long names
// abbreviated to any unambiguous prefix, short options bundled ("-cz"),
// and "--" ending the options. "-" alone is a positional (standard input or
// output). Every command takes -h and --help.
#ifndef QUARN_TOOLS_ARGUMENTS_H
#define QUARN_TOOLS_ARGUMENTS_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct OptionSpec {
  const char* name;  // the long form with its dashes, e.g. "--key-file"
  char letter;       // the short form, or 0 when there is none
  bool takesValue;
};

struct Arguments {
  // Each option given, by its long name, with its value ("" for a flag),
  // in the order given.
  std::vector<std::pair<std::string, std::string>> given;
  std::vector<std::string> positionals;  // in the order given
  bool help = false;                     // -h or --help came first

  // The value last given for the option, or null when it was not given.
  const std::string* find(const std::string& option) const;
  bool has(const std::string& option) const { return find(option) != nullptr; }
  std::string valueOr(const std::string& option,
                      const std::string& fallback) const;
};

// Splits items[0, count) against the options a command takes. Stops at -h
// or --help, setting `help`. Throws UsageError for an option the command
// does not take, an ambiguous abbreviation, a missing value or a value given
// to a flag.
Arguments parseArguments(const std::vector<OptionSpec>& options, int count,
                         char* const* items);

// Throws UsageError ("expected <shape>") unless there are exactly `count`
// positionals.
void requirePositionals(const Arguments& arguments, size_t count,
                        const char* shape);

// Names as a message lists an option's values: "ecb, cbc or cfb", with
// `last` ("or", "and") before the last name; one name alone as it is.
std::string listChoices(const std::vector<std::string>& names,
                        const char* last = "or");

#endif  // QUARN_TOOLS_ARGUMENTS_H
