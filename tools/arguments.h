// The command line after the command's name, split into options with their
// values and positional arguments.
#ifndef QUARN_TOOLS_ARGUMENTS_H
#define QUARN_TOOLS_ARGUMENTS_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

struct Arguments {
  std::map<std::string, std::string> options;  // the last value given wins
  std::vector<std::string> positionals;        // in the order given

  // The option's value, or null when it was not given.
  const std::string* find(const std::string& option) const;
  std::string valueOr(const std::string& option,
                      const std::string& fallback) const;
};

// Splits items[0, count). Each option takes the next item as its value,
// wherever it stands; "-" alone is a positional (standard input or output).
// Throws UsageError for an unknown option or one without a value.
Arguments parseArguments(int count, char* const* items);

// Throws UsageError ("expected <shape>") unless there are exactly `count`
// positionals.
void requirePositionals(const Arguments& arguments, size_t count,
                        const char* shape);

#endif  // QUARN_TOOLS_ARGUMENTS_H
