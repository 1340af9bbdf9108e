/*
 * Works out where the bus looks for a server's files, writes them there and removes them again.
 * RegisterForStart ties the steps together: FilesFor gives the paths, ThisServer describes the
 * running process, and Register writes each file through WriteFile, or Unregister deletes them.
 * Nothing is kept between calls; the paths travel in RegistrationFiles, where an empty one stands
 * for a file that does not apply.
 */
#include "automation/Registration.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "automation/TypeLibrary.h"
#include "core/ConfigDir.h"
#include "interface/Velkaro2_TLB.h"

namespace velkaro {

namespace fs = std::filesystem;

namespace {

constexpr char kServiceFileName[] = "Velkaro2.LinkServer.service";
constexpr char kPolicyFileName[] = "Velkaro2.LinkServer.conf";

// Leaves the policy path empty, which Register and Unregister pass over; SystemBusFiles fills it
// in afterwards.
RegistrationFiles FilesUnder(const fs::path& dbusDir, const char* servicesDir) {
    return {dbusDir / "interfaces" / tlb::kInterfaceFileName,
            dbusDir / "interfaces" / tlb::kPointsInterfaceFileName,
            dbusDir / servicesDir / kServiceFileName,
            {}};
}

// A HOME that is set but empty counts as unset. An empty result means that the password database
// has no entry either, and SessionBusFiles then gives empty paths.
std::string HomeDirectory(const char* home) {
    if (home != nullptr && *home != '\0') {
        return home;
    }
    const passwd* entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// Goes by the effective user, whose rights the process acts with. An account without a password
// entry is given as its number, such as "1000".
std::string UserName() {
    const passwd* entry = getpwuid(geteuid());
    return entry != nullptr && entry->pw_name != nullptr ? entry->pw_name
                                                         : std::to_string(geteuid());
}

// The bus parses Exec as a shell would, without running one: blanks split arguments, and
// quotes and backslashes are taken up. Inside double quotes a backslash escapes these.
std::string ExecArgument(const std::string& arg) {
    // More characters call for quotes than need a backslash within them: a blank or & is plain
    // text between double quotes, while the four tested in the loop keep their meaning there. So
    // /opt/a $b becomes "/opt/a \$b".
    constexpr std::string_view kSpecial = " \t\"'\\$`;&|<>()*?#~";
    // An empty argument is quoted too, since without quotes it would vanish from the command line.
    if (arg.find_first_of(kSpecial) == std::string::npos && !arg.empty()) {
        return arg;
    }
    std::string quoted = "\"";
    for (const char c : arg) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + '"';
}

std::string Reason(const fs::path& file, int error) {
    return file.string() + ": " + std::strerror(error);
}

// A single write may take only part of the bytes, so the loop goes on with the rest, and a call
// interrupted by a signal is repeated. On failure errno is left for the caller to read.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes beside the file and renames, so that a reader never sees half a file.
RegistrationResult WriteFile(const fs::path& file, std::string_view text) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) {
        return {false, file.parent_path().string() + ": " + ec.message()};
    }
    // In the same directory as the target, because rename replaces a file in one step only within
    // a file system. O_TRUNC below empties a leftover of an earlier run.
    const fs::path temporary = file.string() + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return {false, Reason(temporary, errno)};
    }
    const bool written = WriteAll(fd, text);
    // Saved at once, as close may set errno anew.
    const int writeError = errno;
    // close stands first so that it runs even after a failed write. Its own failure counts as
    // well, since some file systems report a write error only there.
    if (::close(fd) != 0 || !written) {
        const int error = written ? errno : writeError;
        ::unlink(temporary.c_str());
        return {false, Reason(file, error)};
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        // Saved before unlink, which may change errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        return {false, Reason(file, error)};
    }
    return {};
}

}  // namespace

RegistrationFiles SessionBusFiles(const char* xdgDataHome, const char* home) {
    // A relative path is ignored, so that the result never depends on the working directory.
    if (xdgDataHome != nullptr && xdgDataHome[0] == '/') {
        return FilesUnder(fs::path(xdgDataHome) / "dbus-1", "services");
    }
    const std::string homeDir = HomeDirectory(home);
    if (homeDir.empty()) {
        return {};
    }
    return FilesUnder(fs::path(homeDir) / ".local" / "share" / "dbus-1", "services");
}

RegistrationFiles SystemBusFiles(const fs::path& root) {
    // The places the system bus reads for software that the administrator installed locally.
    RegistrationFiles files = FilesUnder(root / "usr/local/share/dbus-1", "system-services");
    // The parts joined to root have no leading slash: an absolute right-hand side would replace
    // root, and a test's files would land in the real directories.
    files.policy = root / "etc/dbus-1/system.d" / kPolicyFileName;
    return files;
}

RegistrationFiles FilesFor(BusKind bus) {
    return bus == BusKind::System
               ? SystemBusFiles()
               : SessionBusFiles(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

ServerCommand ThisServer(const fs::path& configDir) {
    ServerCommand command;
    std::error_code ec;
    command.executable = fs::read_symlink("/proc/self/exe", ec);
    // Compared as text, without resolving symbolic links. For example, /a/./b/ becomes /a/b/ and
    // then, its slash dropped, /a/b.
    fs::path normal = configDir.lexically_normal();
    if (!normal.has_filename()) {
        normal = normal.parent_path();  // a trailing slash names the same directory
    }
    if (normal != fs::path(kDefaultConfigDir)) {
        // Kept as it was given; the normal form serves the comparison only.
        command.configDir = configDir;
    }
    command.user = UserName();
    return command;
}

// -Embedding makes ParseStartMode choose Automation when the bus runs the command. For /opt/srv on
// the system bus with the default directory the line is Exec=/opt/srv -Embedding --system.
std::string ServiceFileText(BusKind bus, const ServerCommand& command) {
    std::string text = "[D-BUS Service]\nName=";
    text += tlb::kBusName;
    text += "\nExec=" + ExecArgument(command.executable.string()) + " -Embedding";
    if (bus == BusKind::System) {
        // Started by the system bus, the server must connect to that bus, not a session's.
        text += " --system";
    }
    if (command.configDir) {
        // Switch and path are quoted together, so that a blank in the path does not split them
        // into two arguments.
        text += ' ' + ExecArgument("--config-dir=" + command.configDir->string());
    }
    text += '\n';
    if (bus == BusKind::System) {
        // The system bus starts a service only as the user that its file names.
        text += "User=" + command.user + '\n';
    }
    return text;
}

RegistrationResult Register(const RegistrationFiles& files, BusKind bus,
                            const ServerCommand& command, std::string_view interfaceXml) {
    if (files.interface.empty() || files.service.empty()) {
        return {false, "no home directory to register in"};
    }
    const std::string executable = command.executable.string();
    const std::string configDir = command.configDir ? command.configDir->string() : "";
    // The activation file holds one key a line, so a line break in a path would end Exec early and
    // begin another entry. Checked before the first write, so a refusal leaves the files as they
    // were.
    if (executable.find('\n') != std::string::npos || configDir.find('\n') != std::string::npos) {
        return {false, "a path with a line break cannot stand in an activation file"};
    }
    RegistrationResult result = WriteFile(files.interface, interfaceXml);
    // Each further step runs only while result is ok, so the detail returned is that of the first
    // failure. Files already written stay in place.
    if (result.ok && !files.pointsInterface.empty()) {
        result = WriteFile(files.pointsInterface, PointsXml());
    }
    if (result.ok) {
        result = WriteFile(files.service, ServiceFileText(bus, command));
    }
    if (result.ok && !files.policy.empty()) {
        result = WriteFile(files.policy, PolicyFileText(command.user));
    }
    return result;
}

std::vector<fs::path> Unregister(const RegistrationFiles& files) {
    std::vector<fs::path> removed;
    for (const fs::path& file :
         {files.interface, files.pointsInterface, files.service, files.policy}) {
        std::error_code ec;
        // With an error code, remove does not throw. It gives false both for a file that was not
        // there and for one that could not be removed, so neither is listed.
        if (!file.empty() && fs::remove(file, ec)) {
            removed.push_back(file);
        }
    }
    return removed;
}

RegistrationResult RegisterForStart(StartMode mode, BusKind bus, const fs::path& configDir) {
    const RegistrationFiles files = FilesFor(bus);
    if (mode == StartMode::Unregister) {
        // The list of removed files is dropped, and the step reports success even when nothing was
        // there to remove.
        Unregister(files);
        return {};
    }
    return Register(files, bus, ThisServer(configDir), TypeLibraryXml());
}

}  // namespace velkaro
