// A peer of another process (a pymodbus server, socat, a slave script) on a port of the test's
// network namespace, started and waited for until it listens.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TcpPeer.h"
#include "tests/support/TempDir.h"

namespace velkaro::test {

// Its output goes to peer.out and peer.err in dir; a peer that never listens fails the test
// with what it said.
inline std::unique_ptr<ChildProcess> StartPeer(const std::vector<std::string>& argv, uint16_t port,
                                               const TempDir& dir) {
    auto peer =
        std::make_unique<ChildProcess>(argv, Environment{}, dir / "peer.out", dir / "peer.err");
    const bool up = PollUntil([&] { return ListensOn(port); });
    EXPECT_TRUE(up) << peer->Err();
    return peer;
}

}  // namespace velkaro::test
