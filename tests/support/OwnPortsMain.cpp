// The main of tests that listen on loopback ports of their own choosing (a broker on a port
// that was free a moment before, stopped and started again on it): a network namespace of
// their own first, whose ports no other test's process can take meanwhile. Where none can be
// had, they share the machine's ports.
#include <gtest/gtest.h>

#include <iostream>

#include "tests/support/OwnNetwork.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const std::string own = velkaro::test::EnterOwnNetworkNamespace();
    if (!own.empty()) {
        std::cerr << "note: " << own << "; the tests share the machine's ports" << std::endl;
    }
    return RUN_ALL_TESTS();
}
