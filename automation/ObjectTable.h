// The server's objects and locks, and who holds them. Each LinkServer object is one reference
// held by the bus connection that created it; a lock is likewise held by the connection that
// took it. Nothing here knows the bus: owners are the connections' unique names.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

class ObjectTable {
  public:
    enum class Access { Granted, Denied, NoSuchObject };

    // A new object for owner; its number counts from 1 and is never given again.
    uint64_t Create(const std::string& owner);
    // Whether caller may use object n: only its owner may.
    Access Check(uint64_t n, std::string_view caller) const;
    // Destroys object n when caller owns it.
    Access Release(uint64_t n, std::string_view caller);
    // LockServer: true takes one more lock for owner; false gives one of owner's locks back,
    // and does nothing when owner holds none, so that nobody drops another's lock.
    void Lock(const std::string& owner, bool lock);
    // The owner has left the bus: its objects and locks end with it.
    void OwnerLeft(std::string_view owner);

    // The object count: live objects plus outstanding locks.
    int Count() const;
    std::vector<uint64_t> Objects() const;
    bool Holds(std::string_view owner) const;

  private:
    uint64_t next_ = 1;
    std::map<uint64_t, std::string> owners_;
    std::map<std::string, int, std::less<>> locks_;
    int lockCount_ = 0;
};

}  // namespace velkaro
