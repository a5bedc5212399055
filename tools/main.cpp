// quarn: seal and open image containers, run the AES modes, hash files.
//
// Keys are read from files only (--key-file, or QUARN_KEY_FILE), never from
// the command line. Outputs are written beside their destination and renamed
// into place, so an output is either complete or absent.
//
// This file picks the subcommand and turns its failure into one line on
// standard error and an exit status: 2 for wrong usage, 1 for the rest.
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "arguments.h"
#include "command_errors.h"
#include "commands.h"
#include "output_file.h"
#include "usage.h"

namespace {

struct Command {
  const char* name;
  int (*run)(const Arguments&);
};

const Command kCommands[] = {
    {"keygen", runKeygen},   {"seal", runSeal},       {"open", runOpen},
    {"encrypt", runEncrypt}, {"decrypt", runDecrypt},
};

// `help`, or -h or --help anywhere on the line.
bool wantsHelp(int argc, char** argv) {
  if (std::string(argv[1]) == "help") return true;
  for (int i = 1; i < argc; ++i) {
    const std::string item = argv[i];
    if (item == "-h" || item == "--help") return true;
  }
  return false;
}

int run(int argc, char** argv) {
  if (argc < 2) throw UsageError("no command given");
  if (wantsHelp(argc, argv)) {
    printUsage();
    return 0;
  }
  const std::string name = argv[1];
  if (name == "--version") {
    if (argc > 2) throw UsageError("--version takes no arguments");
    return runVersion();
  }
  // sha256 takes any number of file names and no options.
  if (name == "sha256") return runSha256(argc - 1, argv + 1);
  const Arguments arguments = parseArguments(argc - 2, argv + 2);
  for (const Command& command : kCommands)
    if (name == command.name) return command.run(arguments);
  throw UsageError("unknown command " + name);
}

}  // namespace

int main(int argc, char** argv) {
  removeTempOnSignals();
  try {
    return run(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "quarn: %s (see quarn --help)\n", e.what());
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
