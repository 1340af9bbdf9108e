// The main of the tests that start the real server: a network namespace, and so a
// single-instance guard, of their own before anything else runs; where none can be had and
// another server runs, every test is skipped with the reason.
#include <gtest/gtest.h>

#include <iostream>

#include "tests/support/OwnNetwork.h"

namespace {

class ServersMustBeAbleToRun : public testing::Environment {
  public:
    void SetUp() override {
        const std::string why = velkaro::test::WhyServersCannotRun();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const std::string own = velkaro::test::EnterOwnNetworkNamespace();
    if (!own.empty()) {
        std::cerr << "note: " << own << "; the tests share the machine's single-instance guard"
                  << std::endl;
    }
    testing::AddGlobalTestEnvironment(new ServersMustBeAbleToRun);
    return RUN_ALL_TESTS();
}
