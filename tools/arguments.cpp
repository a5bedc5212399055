#include "arguments.h"

#include "command_errors.h"

namespace {

const char* const kValueOptions[] = {"--key-file", "--mode", "--bits", "--iv"};

bool takesValue(const std::string& item) {
  for (const char* name : kValueOptions)
    if (item == name) return true;
  return false;
}

bool looksLikeOption(const std::string& item) {
  return item.size() > 1 && item[0] == '-';
}

}  // namespace

const std::string* Arguments::find(const std::string& option) const {
  const auto it = options.find(option);
  return it == options.end() ? nullptr : &it->second;
}

std::string Arguments::valueOr(const std::string& option,
                               const std::string& fallback) const {
  const std::string* value = find(option);
  return value ? *value : fallback;
}

Arguments parseArguments(int count, char* const* items) {
  Arguments arguments;
  for (int i = 0; i < count; ++i) {
    const std::string item = items[i];
    if (takesValue(item)) {
      if (i + 1 >= count) throw UsageError(item + " needs a value");
      arguments.options[item] = items[++i];
    } else if (looksLikeOption(item)) {
      throw UsageError("unknown option " + item);
    } else {
      arguments.positionals.push_back(item);
    }
  }
  return arguments;
}

void requirePositionals(const Arguments& arguments, size_t count,
                        const char* shape) {
  if (arguments.positionals.size() != count)
    throw UsageError(std::string("expected ") + shape);
}
