// A journald of the test's own. It runs with the program under test in a mount and PID namespace
// of their own (root only): there /run/systemd/journal is its own, and /run/log, where it keeps
// its files, is a directory of the test, so journalctl reads from outside exactly what the
// program sent. Once the program ends, journald writes what it was sent and the namespace ends,
// journald with it.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velkaro::test {

class PrivateJournal {
  public:
    // Keeps its files under dir.
    explicit PrivateJournal(const std::filesystem::path& dir);

    // "" when one can run here, else why not.
    std::string Unavailable() const;
    // argv, run inside once journald takes entries; its exit status is the program's.
    std::vector<std::string> Wrap(const std::vector<std::string>& argv) const;
    // The program inside, found by its name among the children of the wrapper's namespace;
    // nothing while it does not run yet.
    static std::optional<pid_t> Inside(pid_t wrapper, const std::string& name);
    // The entries of the program (SYSLOG_IDENTIFIER=identifier) that journalctl finds with the
    // further arguments (matches such as VELKARO_SLAVE=3, or -p warning), oldest first.
    std::vector<nlohmann::json> Entries(const std::string& identifier,
                                        const std::vector<std::string>& arguments = {}) const;

  private:
    std::filesystem::path dir_;
    std::filesystem::path files_;  // /run/log inside
};

}  // namespace velkaro::test
