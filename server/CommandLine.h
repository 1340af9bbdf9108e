// The server's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velkaro {

struct CommandLine {
    bool Help = false;                     // --help
    bool Version = false;                  // --version
    bool PrintPlan = false;                // --print-plan
    bool Strict = false;                   // --strict: with --print-plan, a warning fails
    bool Headless = false;                 // --headless
    bool Demo = false;                     // --demo
    bool SystemBus = false;                // --system
    bool Journal = false;                  // --journal: the log to the journal as well
    std::optional<int> PrintValues;        // --print-values=SECONDS
    std::optional<std::string> ConfigDir;  // --config-dir=DIR
    std::vector<std::string> Others;       // everything else, in order
    std::string Error;                     // a switch given wrongly; empty when all is well
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

}  // namespace velkaro
