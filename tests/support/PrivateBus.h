// A bus daemon of the test's own, never the machine's: a session-like bus on a socket in a
// temporary directory, whose activation files are read from a data directory of its own.
// Programs that the test starts on it get Environment(), so that their session bus is this
// one and their registration files land in its data directory.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace velkaro::test {

class PrivateBus {
  public:
    // Anyone may own any name and call anyone, as on a session bus.
    static const char* const kOpenPolicy;
    // The rules of Debian's system bus (/usr/share/dbus-1/system.conf): every user may connect,
    // no one may own a name or call a method but the bus's own, signals and the replies asked
    // for pass. A service's policy opens its holes.
    static const char* const kSystemPolicy;

    // Starts the daemon and waits until it has said its address. policy: the configuration's
    // policy elements (and any other elements that belong beside them).
    explicit PrivateBus(const std::string& policy = kOpenPolicy);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The daemon ends: every connection to it is cut. Start brings a new daemon on the same
    // address, as a bus that is restarted.
    void Stop();
    void Start();

    const std::string& address() const { return address_; }
    // $XDG_DATA_HOME of the daemon and of every program on the bus.
    std::filesystem::path dataHome() const { return dir_ / "data"; }
    const TempDir& dir() const { return dir_; }
    // DBUS_SESSION_BUS_ADDRESS, XDG_DATA_HOME and the other XDG directories, pointing here.
    Environment environment() const;
    // Lets users other than the test's connect: the socket's directories become searchable.
    void AllowOtherUsers() const;
    // Whether a connection owns the name now, as dbus-send finds out.
    bool NameHasOwner(const std::string& name) const;

  private:
    TempDir dir_;
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
    int starts_ = 0;
};

}  // namespace velkaro::test
