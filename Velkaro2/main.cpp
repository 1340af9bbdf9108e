// The process entry. This build offers the configuration check alone:
//   velkaro --print-plan [--config-dir=DIR]
#include <clocale>
#include <iostream>

#include "Velkaro2/CommandLine.h"
#include "Velkaro2/PrintPlan.h"
#include "main/ConfigDir.h"

namespace {

constexpr int kUsageError = 2;

int Usage(const std::string& problem) {
    std::cerr << "velkaro: " << problem << "\n"
              << "usage: velkaro --print-plan [--config-dir=DIR]" << std::endl;
    return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
    // Decimal separator and the date and time forms follow the user's locale.
    std::setlocale(LC_ALL, "");
    const velkaro::CommandLine line = velkaro::ParseCommandLine(argc, argv);
    if (!line.Error.empty()) {
        return Usage(line.Error);
    }
    if (!line.Others.empty()) {
        return Usage("unknown argument: " + line.Others.front());
    }
    if (!line.PrintPlan) {
        return Usage("nothing to do");
    }
    return velkaro::PrintPlan(velkaro::ResolveConfigDir(line.ConfigDir), std::cout, std::cerr);
}
