// velkaro-busfiles DIR: the system bus's files of the package, written by the code that the
// server's own registration uses, so that the two never differ: the bus policy (the user
// velkaro owns the name; the groups velkaro, velkaro-write and velkaro-admin read, write and
// administer, see BusRoles.h) and the activation file, which has systemd start the service
// when a client asks for the name.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "automation/Registration.h"

namespace {

constexpr const char* kUser = "velkaro";
// The headless server of the package, as velkaro.service runs it.
constexpr const char* kExecutable = "/usr/sbin/velkaro";
constexpr const char* kUnit = "velkaro.service";

bool Write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "velkaro-busfiles: cannot write " << file.string() << std::endl;
    }
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: velkaro-busfiles DIR" << std::endl;
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const velkaro::RegistrationFiles names = velkaro::SystemBusFiles();
    const velkaro::ServerCommand command{kExecutable, std::nullopt, kUser};
    const std::string service = velkaro::ServiceFileText(velkaro::BusKind::System, command) +
                                "SystemdService=" + kUnit + "\n";
    const bool ok = Write(dir / names.policy.filename(), velkaro::PolicyFileText(kUser)) &&
                    Write(dir / names.service.filename(), service);
    return ok ? 0 : 1;
}
