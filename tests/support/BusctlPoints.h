// busctl, the bus's own client, calling a method of Velkaro2.IPoints on /Velkaro2/Points.
#pragma once

#include <string>
#include <vector>

#include "interface/Velkaro2_TLB.h"
#include "tests/support/PrivateBus.h"

namespace velkaro::test {

// The command line of the call, answering in JSON; "--" lets a method argument start with a
// minus.
inline std::vector<std::string> BusctlPointsCall(const PrivateBus& bus,
                                                 const std::vector<std::string>& method) {
    std::vector<std::string> argv = {
        "/usr/bin/busctl", "--address=" + bus.address(), "--json=short",       "call", "--",
        tlb::kBusName,     tlb::kPointsObjectPath,       tlb::kPointsInterface};
    argv.insert(argv.end(), method.begin(), method.end());
    return argv;
}

}  // namespace velkaro::test
