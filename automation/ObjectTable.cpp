#include "automation/ObjectTable.h"

#include <algorithm>
#include <iterator>

namespace velkaro {

uint64_t ObjectTable::Create(const std::string& owner) {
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
        owners_.erase(n);
    }
    return access;
}

void ObjectTable::Lock(const std::string& owner, bool lock) {
    if (lock) {
        ++locks_[owner];
        ++lockCount_;
        return;
    }
    const auto held = locks_.find(owner);
    if (held == locks_.end()) {
        return;
    }
    --lockCount_;
    if (--held->second == 0) {
        locks_.erase(held);
    }
}

void ObjectTable::OwnerLeft(std::string_view owner) {
    std::erase_if(owners_, [owner](const auto& entry) { return entry.second == owner; });
    const auto held = locks_.find(owner);
    if (held != locks_.end()) {
        lockCount_ -= held->second;
        locks_.erase(held);
    }
}

int ObjectTable::Count() const {
    return static_cast<int>(owners_.size()) + lockCount_;
}

std::vector<uint64_t> ObjectTable::Objects() const {
    std::vector<uint64_t> objects;
    std::transform(owners_.begin(), owners_.end(), std::back_inserter(objects),
                   [](const auto& entry) { return entry.first; });
    return objects;
}

bool ObjectTable::Holds(std::string_view owner) const {
    return locks_.contains(owner) ||
           std::any_of(owners_.begin(), owners_.end(),
                       [owner](const auto& entry) { return entry.second == owner; });
}

}  // namespace velkaro
