// The connection of a network line: the host resolved at each connect (a device server that
// has moved to another address is found), its addresses tried in turn, each connect bounded so
// that a black-holed peer costs a known time, and given up at once when the session stops.
#pragma once

#include <chrono>
#include <string>

#include "core/NetworkEndpoint.h"
#include "engine/StopFlag.h"

namespace velkaro {

inline constexpr std::chrono::milliseconds kConnectTimeout{3000};

// A connected, non-blocking TCP socket to the endpoint, with its options set: no delay of small
// frames, and a connection whose sent bytes go unacknowledged (a peer gone without a word) ends
// after kUnackedLimit. Raises ECommError naming shownAs ("COM5 (tcp://plc:502)") when it
// cannot connect, when the endpoint has a Problem, and when stop is set meanwhile.
int ConnectTcp(const NetworkEndpoint& endpoint, const std::string& shownAs,
               std::chrono::milliseconds timeout, const StopFlag* stop);

inline constexpr std::chrono::seconds kUnackedLimit{10};

}  // namespace velkaro
