// The single-instance guard is one per network namespace, so a server that already runs on the
// machine (a demo in another terminal) would make every server that a test starts end at once.
// A test process that starts the real server therefore moves into a network namespace of its
// own first; its children inherit it.
#pragma once

#include <string>

namespace velkaro::test {

// Moves the calling process into a new network namespace: as root directly, else inside a new
// user namespace that maps the caller's user and group to themselves (no privilege gained).
// Call it while the process has one thread. Returns "" when done, else why it could not.
std::string EnterOwnNetworkNamespace();

// "" when this process may start servers: it has a namespace of its own, or no server runs.
// Else the reason why its servers could not run, for the test's skip message.
std::string WhyServersCannotRun();

}  // namespace velkaro::test
