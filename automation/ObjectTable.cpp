/*
 * Records which connection owns each object and how many locks each connection holds. The maps and
 * the counter must change together: objectsOf_ counts an owner's entries in owners_, and
 * lockCount_ is the sum over locks_. An owner's entry goes when its count reaches 0, so Holds need
 * only look for one.
 */
#include "automation/ObjectTable.h"

namespace velkaro {

std::optional<uint64_t> ObjectTable::Create(const std::string& owner) {
    // A new owner starts at 0, below the limit, and is raised at once, so no entry of 0 stays
    // behind.
    int& held = objectsOf_[owner];
    if (held >= kMaxObjectsPerOwner) {
        return std::nullopt;
    }
    ++held;
    const uint64_t n = next_++;
    owners_.emplace(n, owner);
    return n;
}

ObjectTable::Access ObjectTable::Check(uint64_t n, std::string_view caller) const {
    const auto found = owners_.find(n);
    if (found == owners_.end()) {
        return Access::NoSuchObject;
    }
    return found->second == caller ? Access::Granted : Access::Denied;
}

ObjectTable::Access ObjectTable::Release(uint64_t n, std::string_view caller) {
    const Access access = Check(n, caller);
    if (access == Access::Granted) {
        // Access was granted, so the caller owns an object and its count is sure to be found.
        const auto held = objectsOf_.find(caller);
        if (--held->second == 0) {
            objectsOf_.erase(held);
        }
        owners_.erase(n);
    }
    return access;
}

bool ObjectTable::Lock(const std::string& owner, bool lock) {
    if (lock) {
        int& held = locks_[owner];
        if (held >= kMaxLocksPerOwner) {
            return false;
        }
        ++held;
        ++lockCount_;
        return true;
    }
    const auto held = locks_.find(owner);
    if (held == locks_.end()) {
        return true;
    }
    --lockCount_;
    if (--held->second == 0) {
        locks_.erase(held);
    }
    return true;
}

void ObjectTable::OwnerLeft(std::string_view owner) {
    // The map is keyed by object number, so finding an owner's objects means going through it
    // whole.
    std::erase_if(owners_, [owner](const auto& entry) { return entry.second == owner; });
    const auto objects = objectsOf_.find(owner);
    if (objects != objectsOf_.end()) {
        objectsOf_.erase(objects);
    }
    const auto held = locks_.find(owner);
    if (held != locks_.end()) {
        // Subtracts all the owner's locks together, before the erase makes held invalid.
        lockCount_ -= held->second;
        locks_.erase(held);
    }
}

int ObjectTable::Count() const {
    return static_cast<int>(owners_.size()) + lockCount_;
}

std::vector<uint64_t> ObjectTable::ObjectsOf(std::string_view owner) const {
    std::vector<uint64_t> objects;
    for (const auto& [n, holder] : owners_) {
        if (holder == owner) {
            objects.push_back(n);
        }
    }
    return objects;
}

bool ObjectTable::Holds(std::string_view owner) const {
    return locks_.contains(owner) || objectsOf_.contains(owner);
}

}  // namespace velkaro
