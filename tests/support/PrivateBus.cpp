/*
 * Runs a dbus-daemon from a configuration written into a temporary directory. The constructor lays
 * out the directories and the file once; Start() then launches the daemon and takes its address
 * from its output. That address feeds environment(), which both the daemon and the programs put on
 * the bus are given. The socket path stays the same through Stop() and Start(), so an environment
 * handed out earlier still leads to the bus after a restart.
 */
#include "tests/support/PrivateBus.h"

#include <signal.h>

#include <algorithm>
#include <stdexcept>

namespace velkaro::test {

namespace {

// Activation files come from $XDG_DATA_HOME/dbus-1/services and the other standard session
// directories.
std::string Config(const std::filesystem::path& socket, const std::string& policy) {
    // The policy text goes in verbatim and must be well-formed XML. EXTERNAL identifies a client
    // by the user id that the socket reports for it.
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path=" +
           socket.string() +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <standard_session_servicedirs/>\n" +
           policy + "</busconfig>\n";
}

}  // namespace

// The eavesdrop attributes let a connection also receive messages addressed to others, if it asks
// for them with a match rule.
const char* const PrivateBus::kOpenPolicy =
    "  <policy context=\"default\">\n"
    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
    "    <allow eavesdrop=\"true\"/>\n"
    "    <allow own=\"*\"/>\n"
    "  </policy>\n";

// Within a policy the last matching rule decides, so order matters: method calls are denied first,
// and the later allow rules open the bus's own interfaces again. The root policy is applied after
// the default one and so overrides its denials, as for the Activator interface.
const char* const PrivateBus::kSystemPolicy =
    "  <policy context=\"default\">\n"
    "    <allow user=\"*\"/>\n"
    "    <deny own=\"*\"/>\n"
    "    <deny send_type=\"method_call\"/>\n"
    "    <allow send_type=\"signal\"/>\n"
    "    <allow send_requested_reply=\"true\" send_type=\"method_return\"/>\n"
    "    <allow send_requested_reply=\"true\" send_type=\"error\"/>\n"
    "    <allow receive_type=\"method_call\"/>\n"
    "    <allow receive_type=\"method_return\"/>\n"
    "    <allow receive_type=\"error\"/>\n"
    "    <allow receive_type=\"signal\"/>\n"
    "    <allow send_destination=\"org.freedesktop.DBus\" "
    "send_interface=\"org.freedesktop.DBus\"/>\n"
    "    <allow send_destination=\"org.freedesktop.DBus\"\n"
    "           send_interface=\"org.freedesktop.DBus.Introspectable\"/>\n"
    "    <allow send_destination=\"org.freedesktop.DBus\"\n"
    "           send_interface=\"org.freedesktop.DBus.Properties\"/>\n"
    "    <allow send_destination=\"org.freedesktop.DBus\"\n"
    "           send_interface=\"org.freedesktop.DBus.Containers1\"/>\n"
    "    <deny send_destination=\"org.freedesktop.DBus\" send_interface=\"org.freedesktop.DBus\"\n"
    "          send_member=\"UpdateActivationEnvironment\"/>\n"
    "    <deny send_destination=\"org.freedesktop.DBus\"\n"
    "          send_interface=\"org.freedesktop.DBus.Debug.Stats\"/>\n"
    "    <deny send_destination=\"org.freedesktop.DBus\"\n"
    "          send_interface=\"org.freedesktop.systemd1.Activator\"/>\n"
    "  </policy>\n"
    "  <policy user=\"root\">\n"
    "    <allow send_destination=\"org.freedesktop.DBus\"\n"
    "           send_interface=\"org.freedesktop.systemd1.Activator\"/>\n"
    "    <allow send_destination=\"org.freedesktop.DBus\"\n"
    "           send_interface=\"org.freedesktop.DBus.Monitoring\"/>\n"
    "    <allow send_destination=\"org.freedesktop.DBus\"\n"
    "           send_interface=\"org.freedesktop.DBus.Debug.Stats\"/>\n"
    "  </policy>\n";

PrivateBus::PrivateBus(const std::string& policy) {
    for (const char* sub : {"socket", "data/dbus-1/services", "dirs", "runtime", "config"}) {
        std::filesystem::create_directories(dir_ / sub);
    }
    // The XDG base directory specification asks for a runtime directory that only its owner can
    // access.
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
    dir_.Write("bus.conf", Config(dir_ / "socket" / "bus", policy));
    Start();
}

void PrivateBus::Start() {
    // Each start writes to files of its own, daemon.out1 and then daemon.out2, so the address is
    // never read from an earlier daemon's output.
    const std::string tag = std::to_string(++starts_);
    // Must come before environment() is called below, so the new daemon is not given a session bus
    // address. It also keeps an old address from passing the check for an empty one after a failed
    // restart.
    address_.clear();
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/dbus-daemon",
                                 "--config-file=" + (dir_ / "bus.conf").string(),
                                 "--print-address=1", "--nofork"},
        environment(), dir_ / ("daemon.out" + tag), dir_ / ("daemon.err" + tag));
    const bool said = PollUntil([this] {
        const std::string out = daemon_->Out();
        // Waiting for the newline avoids taking a half-written address. From
        // "unix:path=/tmp/t/socket/bus,guid=1f" the part before the comma is kept; without a guid,
        // find gives npos and the minimum is the line's end.
        const std::size_t end = out.find('\n');
        if (end == std::string::npos) {
            // A daemon that has exited will print nothing more, so the wait ends early with the
            // address still empty, which the check below turns into an exception.
            return !daemon_->Running();
        }
        // Without the daemon's guid, so that programs reach a daemon started again on the
        // same socket as they would a restarted bus.
        address_ = out.substr(0, std::min(end, out.find(",guid=")));
        return true;
    });
    if (!said || address_.empty()) {
        throw std::runtime_error("dbus-daemon did not start: " + daemon_->Err());
    }
}

PrivateBus::~PrivateBus() {
    Stop();
}

void PrivateBus::Stop() {
    // Makes a repeated call harmless, such as the destructor's after a test has stopped the bus
    // itself.
    if (daemon_ && daemon_->Running()) {
        daemon_->Signal(SIGTERM);
        daemon_->Wait(std::chrono::seconds(10));
    }
}

void PrivateBus::AllowOtherUsers() const {
    namespace fs = std::filesystem;
    // Mode 0711: others can pass through to a path they know but cannot list the directory. Both
    // levels need it, since connecting requires search permission on every directory above the
    // socket.
    constexpr fs::perms kSearchable =
        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(dir_.path(), kSearchable);
    fs::permissions(dir_ / "socket", kSearchable);
}

Environment PrivateBus::environment() const {
    // The system bus address names a path that nothing here creates, so a program that tries the
    // system bus fails instead of reaching the machine's.
    Environment env = {
        {"XDG_DATA_HOME", dataHome().string()},
        {"XDG_DATA_DIRS", (dir_ / "dirs").string()},
        {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
        {"XDG_CONFIG_HOME", (dir_ / "config").string()},
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir_ / "no-system-bus").string()},
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        {"DBUS_STARTER_ADDRESS", std::nullopt},
        {"DBUS_STARTER_BUS_TYPE", std::nullopt},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
    };
    // Empty only while a daemon is being started; after Stop() the last address is still given
    // out.
    if (!address_.empty()) {
        env["DBUS_SESSION_BUS_ADDRESS"] = address_;
    }
    return env;
}

bool PrivateBus::NameHasOwner(const std::string& name) const {
    const RunResult r =
        Run({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name},
            environment(), dir_.path());
    // Everything else counts as not owned, including a dbus-send that could not reach the bus, so
    // false does not prove that the bus is up.
    return r.out.find("boolean true") != std::string::npos;
}

}  // namespace velkaro::test
