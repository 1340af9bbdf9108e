#include "clients/lib/ServerOwner.h"

#include "interface/Velkaro2_TLB.h"

namespace velkaro::client {

bool ServerOwner::OwnerIs(std::string_view owner) {
    if (owner == owner_) {
        return false;
    }
    owner_ = owner;
    return true;
}

bool ServerOwner::TellsOfServer(const char* sender, std::string_view name) {
    // Any client may send a signal of that name straight to another: only the daemon's counts.
    return sender != nullptr && std::string_view(sender) == kBusDaemon && name == tlb::kBusName;
}

bool ServerOwner::IsServer(const char* sender) const {
    return sender != nullptr && !owner_.empty() && owner_ == sender;
}

}  // namespace velkaro::client
