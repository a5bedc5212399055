// SPDX-License-Identifier: BSD-2-Clause
#include "support/arguments.h"

#include "support/command_errors.h"

namespace {

const OptionSpec kHelp = {"--help", 'h', false};

class Parser {
 public:
  Parser(const std::vector<OptionSpec>& options, int count, char* const* items)
      : options_(options), count_(count), items_(items) {
    options_.push_back(kHelp);
  }

  Arguments parse() {
    bool optionsEnded = false;
    for (next_ = 0; next_ < count_ && !result_.help;) {
      const std::string item = items_[next_++];
      if (optionsEnded || item == "-" || item[0] != '-')
        result_.positionals.push_back(item);
      else if (item == "--")
        optionsEnded = true;
      else if (item[1] == '-')
        takeLong(item);
      else
        takeShortCluster(item);
    }
    return result_;
  }

 private:
  // The option named exactly, else the only one the prefix begins.
  const OptionSpec& findLong(const std::string& item,
                             const std::string& name) const {
    std::vector<const OptionSpec*> matches;
    for (const OptionSpec& option : options_) {
      if (name == option.name) return option;
      if (std::string(option.name).compare(0, name.size(), name) == 0)
        matches.push_back(&option);
    }
    if (matches.empty()) throw UsageError("unrecognized option '" + item + "'");
    if (matches.size() > 1) {
      std::string message =
          "option '" + name + "' is ambiguous; possibilities:";
      for (const OptionSpec* option : matches)
        message += std::string(" '") + option->name + "'";
      throw UsageError(message);
    }
    return *matches.front();
  }

  void takeLong(const std::string& item) {
    const size_t equals = item.find('=');
    const std::string name = item.substr(0, equals);
    const OptionSpec& option = findLong(item, name);
    if (!option.takesValue) {
      if (equals != std::string::npos)
        throw UsageError(std::string("option '") + option.name +
                         "' doesn't allow an argument");
      record(option, "");
    } else if (equals != std::string::npos) {
      record(option, item.substr(equals + 1));
    } else {
      if (next_ >= count_)
        throw UsageError(std::string("option '") + option.name +
                         "' requires an argument");
      record(option, items_[next_++]);
    }
  }

  void takeShortCluster(const std::string& item) {
    for (size_t i = 1; i < item.size() && !result_.help; ++i) {
      const OptionSpec& option = findShort(item[i]);
      if (!option.takesValue) {
        record(option, "");
        continue;
      }
      if (i + 1 < item.size()) {
        record(option, item.substr(i + 1));
      } else {
        if (next_ >= count_)
          throw UsageError(std::string("option requires an argument -- '") +
                           item[i] + "'");
        record(option, items_[next_++]);
      }
      return;
    }
  }

  const OptionSpec& findShort(char letter) const {
    for (const OptionSpec& option : options_)
      if (option.letter == letter) return option;
    throw UsageError(std::string("invalid option -- '") + letter + "'");
  }

  void record(const OptionSpec& option, const std::string& value) {
    if (std::string(option.name) == kHelp.name)
      result_.help = true;
    else
      result_.given.emplace_back(option.name, value);
  }

  std::vector<OptionSpec> options_;
  int count_;
  char* const* items_;
  int next_ = 0;
  Arguments result_;
};

}  // namespace

const std::string* Arguments::find(const std::string& option) const {
  for (auto it = given.rbegin(); it != given.rend(); ++it)
    if (it->first == option) return &it->second;
  return nullptr;
}

std::string Arguments::valueOr(const std::string& option,
                               const std::string& fallback) const {
  const std::string* value = find(option);
  return value ? *value : fallback;
}

Arguments parseArguments(const std::vector<OptionSpec>& options, int count,
                         char* const* items) {
  return Parser(options, count, items).parse();
}

void requirePositionals(const Arguments& arguments, size_t count,
                        const char* shape) {
  if (arguments.positionals.size() != count)
    throw UsageError(std::string("expected ") + shape);
}

std::string listChoices(const std::vector<std::string>& names,
                        const char* last) {
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0)
      list += i + 1 == names.size() ? std::string(" ") + last + " " : ", ";
    list += names[i];
  }
  return list;
}
