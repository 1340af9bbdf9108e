// The server's objects and locks, and who holds them. Each LinkServer object is one reference
// held by the bus connection that created it; a lock is likewise held by the connection that
// took it. Nothing here knows the bus: owners are the connections' unique names.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

// What one connection may hold at most. A client that asks for more gets an error: each object
// costs the server memory and a line of the class object's introspection, and a lock count that
// grew without end would wrap round.
inline constexpr int kMaxObjectsPerOwner = 1024;
inline constexpr int kMaxLocksPerOwner = 1024;

class ObjectTable {
  public:
    enum class Access { Granted, Denied, NoSuchObject };

    // A new object for owner; its number counts from 1 and is never given again. None when
    // owner holds kMaxObjectsPerOwner already.
    std::optional<uint64_t> Create(const std::string& owner);
    // Whether caller may use object n: only its owner may.
    Access Check(uint64_t n, std::string_view caller) const;
    // Destroys object n when caller owns it.
    Access Release(uint64_t n, std::string_view caller);
    // LockServer: true takes one more lock for owner; false gives one of owner's locks back,
    // and does nothing when owner holds none, so that nobody drops another's lock. False for a
    // lock beyond kMaxLocksPerOwner, which is not taken.
    bool Lock(const std::string& owner, bool lock);
    // The owner has left the bus: its objects and locks end with it.
    void OwnerLeft(std::string_view owner);

    // The object count: live objects plus outstanding locks.
    int Count() const;
    // The objects of owner, by ascending number.
    std::vector<uint64_t> ObjectsOf(std::string_view owner) const;
    bool Holds(std::string_view owner) const;

  private:
    uint64_t next_ = 1;
    std::map<uint64_t, std::string> owners_;
    std::map<std::string, int, std::less<>> objectsOf_;  // how many objects each owner holds
    std::map<std::string, int, std::less<>> locks_;
    int lockCount_ = 0;
};

}  // namespace velkaro
