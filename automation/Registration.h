// The server's registration with the bus: an activation file, so that the bus starts the
// server when a client asks for its name, and the interface definition installed beside it;
// on the system bus also a bus policy. Written at every start but an unregister one, so that
// the activation file always names the executable that ran last.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/BusPolicy.h"
#include "automation/StartMode.h"
#include "interface/BusKind.h"

namespace velkaro {

inline constexpr char kRegistrationError[] = "Error creating system registry entry";

struct RegistrationFiles {
    std::filesystem::path interface;        // the interface definition
    std::filesystem::path pointsInterface;  // ... of Velkaro2.IPoints, beside it
    std::filesystem::path service;          // the activation file
    std::filesystem::path policy;           // the bus policy; system bus only, else empty
};

// Under $XDG_DATA_HOME/dbus-1 when that is an absolute path, else under $HOME/.local/share,
// else under the user's home directory from the password database. Empty paths when there is
// no home directory at all.
RegistrationFiles SessionBusFiles(const char* xdgDataHome, const char* home);
// The system bus's directories below root ("/" but in tests).
RegistrationFiles SystemBusFiles(const std::filesystem::path& root = "/");
// The files for the bus, with the process's environment.
RegistrationFiles FilesFor(BusKind bus);

// What the bus runs to start the server.
struct ServerCommand {
    std::filesystem::path executable;                // absolute
    std::optional<std::filesystem::path> configDir;  // only when not the default one
    std::string user;  // system bus: the account the server runs as and that owns the name
};

// The command of this process: its own executable, the configuration directory when it is not
// the default, and the effective user.
ServerCommand ThisServer(const std::filesystem::path& configDir);

// The text of the activation file. An argument that holds a blank or a character that the
// bus's command parser would take up is written in double quotes.
std::string ServiceFileText(BusKind bus, const ServerCommand& command);

struct RegistrationResult {
    bool ok = true;
    std::string detail;  // on failure: the file and the reason, for the message's second line
};

// Writes the interface definition, then IPoints' (the built-in one), then the activation file,
// then the policy. The first file
// that cannot be written ends the registration: the files after it stay unwritten, and the
// result carries kRegistrationError's detail. Each file is replaced whole or not at all.
RegistrationResult Register(const RegistrationFiles& files, BusKind bus,
                            const ServerCommand& command, std::string_view interfaceXml);
// Removes the interface definitions first, then the activation file, then the policy; a file
// that cannot be removed is passed over. Returns the files removed, in order.
std::vector<std::filesystem::path> Unregister(const RegistrationFiles& files);

// The registration step of a start: Unregister for an unregister start, else Register with the
// built-in interface definition. Quiet; the caller decides what a failure means for its mode.
RegistrationResult RegisterForStart(StartMode mode, BusKind bus,
                                    const std::filesystem::path& configDir);

}  // namespace velkaro
