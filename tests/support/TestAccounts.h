// Groups and users of the machine, made for one test and removed when it ends: system accounts
// without a home or a shell, named with a prefix of this process's own so that tests that run
// at the same time never meet. Making them needs root.
#pragma once

#include <string>
#include <vector>

namespace velkaro::test {

class TestAccounts {
  public:
    TestAccounts();
    // Removes the users, then the groups.
    ~TestAccounts();
    TestAccounts(const TestAccounts&) = delete;
    TestAccounts& operator=(const TestAccounts&) = delete;

    // Why no account can be made here, empty when they can: root, and a first group (kept to
    // the end) could be made.
    std::string Unavailable();

    // A new group; returns its full name, empty when it could not be made (see error()).
    std::string AddGroup(const std::string& suffix);
    // A new user with the primary group and the supplementary groups (full names).
    std::string AddUser(const std::string& suffix, const std::string& primaryGroup,
                        const std::vector<std::string>& groups = {});
    const std::string& error() const { return error_; }

    // argv run as the user, with the primary group and the user's supplementary groups.
    static std::vector<std::string> As(const std::string& user, const std::string& primaryGroup,
                                       std::vector<std::string> argv);

  private:
    bool Make(const std::vector<std::string>& argv);

    std::string prefix_;
    std::vector<std::string> users_;
    std::vector<std::string> groups_;
    std::string error_;
};

}  // namespace velkaro::test
