// SPDX-License-Identifier: BSD-2-Clause
// quarn: seal and open image containers, run the AES modes, hash files.
//
// This file picks the subcommand, splits its command line and turns its
// failure into one line on standard error and an exit status: 2 for wrong
// usage, 1 for the rest.
#include <sys/prctl.h>

#include <clocale>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "commands/commands.h"
#include "commands/usage.h"
#include "commands/version_command.h"
#include "output/temporary_file.h"
#include "support/arguments.h"
#include "support/command_errors.h"
#include "support/standard_streams.h"

namespace {

bool isHelp(const std::string& item) {
  return item == "help" || item == "--help" || item == "-h";
}

// `quarn help COMMAND` shows the command's help, `quarn help` the overview.
int showHelp(int argc, char** argv) {
  if (argc < 3) {
    printUsage();
    return 0;
  }
  if (!printCommandUsage(argv[2]))
    throw UsageError(std::string("unknown command ") + argv[2]);
  return 0;
}

// `helpTopic` is set to the command's name once it is known, for the hint
// after a usage error.
int run(int argc, char** argv, std::string& helpTopic) {
  if (argc < 2) throw UsageError("no command given");
  const std::string first = argv[1];
  if (isHelp(first)) return showHelp(argc, argv);
  if (first == "--version") {
    if (argc > 2) throw UsageError("--version takes no arguments");
    printVersion();
    return 0;
  }
  const Command* command = findCommand(first);
  if (!command) throw UsageError("unknown command " + first);
  helpTopic = "quarn " + first + " --help";
  const Arguments arguments =
      parseArguments(command->options, argc - 2, argv + 2);
  if (arguments.help) {
    printCommandUsage(command->name);
    return 0;
  }
  return command->run(arguments);
}

}  // namespace

// The command holds keys and plaintext in memory for its whole run: it
// makes itself non-dumpable first, so that no core dump (SIGQUIT, a crash)
// and no debugger of the same user without privilege can read them.
int main(int argc, char** argv) {
  prctl(PR_SET_DUMPABLE, 0);
  holdClosedStandardStreams();
  removeTemporaryFileOnSignals();
  // File names are quoted in messages as the locale's encoding shows them.
  std::setlocale(LC_CTYPE, "");
  std::string helpTopic = "quarn --help";
  try {
    return run(argc, argv, helpTopic);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "quarn: %s (see %s)\n", e.what(), helpTopic.c_str());
    return 2;
  } catch (const Failure& e) {
    std::fprintf(stderr, "quarn: %s\n", e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "quarn: out of memory\n");
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quarn: %s\n", e.what());
    return 1;
  }
}
