// The bus a server or a client is on: the user's session bus, or the machine's system bus.
#pragma once

namespace velkaro {

enum class BusKind { Session, System };

}  // namespace velkaro
