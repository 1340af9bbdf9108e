// Which connection owns the server's name, as a client follows it: from the bus daemon's
// answer to GetNameOwner and its NameOwnerChanged signals. A client takes the server's signals
// from that connection alone, and calls it there, so that a process that claims the name later
// never stands in for the server unnoticed.
#pragma once

#include <string>
#include <string_view>

namespace velkaro::client {

// The bus daemon's own name, the sender of its signals.
inline constexpr char kBusDaemon[] = "org.freedesktop.DBus";

class ServerOwner {
  public:
    // The unique name of the owner; empty while the name has none.
    const std::string& Owner() const { return owner_; }
    bool Known() const { return !owner_.empty(); }

    // The owner is now this one ("" when the name has none). True when that is a change.
    bool OwnerIs(std::string_view owner);
    // Whether NameOwnerChanged(name, ...) from sender tells of the server's name: it must come
    // from the bus daemon itself.
    static bool TellsOfServer(const char* sender, std::string_view name);
    // Whether a message of this sender (nullptr: none) comes from the server.
    bool IsServer(const char* sender) const;
    // The connection to the bus is gone: nothing is known of the owner any more.
    void Forget() { owner_.clear(); }

  private:
    std::string owner_;
};

}  // namespace velkaro::client
