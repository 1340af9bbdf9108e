// The registration files, written into temporary directories in place of the user's and the
// system's.
#include "automation/Registration.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "automation/TypeLibrary.h"
#include "tests/support/CaseName.h"
#include "tests/support/TempDir.h"

namespace velkaro {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(SessionBusFiles, LieUnderXdgDataHomeWhenItIsAbsolute) {
    const RegistrationFiles files = SessionBusFiles("/data/home", "/home/u");
    EXPECT_EQ(files.interface, "/data/home/dbus-1/interfaces/Velkaro2.ILinkServer.xml");
    EXPECT_EQ(files.service, "/data/home/dbus-1/services/Velkaro2.LinkServer.service");
    // An empty path means that there is no such file: a policy belongs to the system bus alone.
    EXPECT_TRUE(files.policy.empty());
}

TEST(SessionBusFiles, LieUnderTheHomeDirectoryOtherwise) {
    // Unset, empty and relative values must all fall back to the home directory. The cast gives
    // the list one element type, since a bare nullptr does not deduce as const char*.
    for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
        const RegistrationFiles files = SessionBusFiles(xdg, "/home/u");
        EXPECT_EQ(files.service, "/home/u/.local/share/dbus-1/services/Velkaro2.LinkServer.service")
            << (xdg ? xdg : "unset");
        EXPECT_EQ(files.interface,
                  "/home/u/.local/share/dbus-1/interfaces/Velkaro2.ILinkServer.xml");
    }
    // With neither variable given, the path depends on the account running the test, so it is only
    // checked for not being empty.
    EXPECT_FALSE(SessionBusFiles(nullptr, nullptr).service.empty());  // from the password file
}

TEST(SystemBusFiles, AreTheSystemBussPlacesForLocallyInstalledSoftware) {
    // The root is put in front of the absolute system paths, which lets a test place the whole
    // tree in a temporary directory.
    const RegistrationFiles files = SystemBusFiles("/root-of-test");
    EXPECT_EQ(files.interface,
              "/root-of-test/usr/local/share/dbus-1/interfaces/Velkaro2.ILinkServer.xml");
    EXPECT_EQ(files.service,
              "/root-of-test/usr/local/share/dbus-1/system-services/Velkaro2.LinkServer.service");
    EXPECT_EQ(files.policy, "/root-of-test/etc/dbus-1/system.d/Velkaro2.LinkServer.conf");
}

// The expected Exec text is used twice: compared literally with the generated file, and parsed by
// a shell to see that it yields the intended arguments.
struct ServiceCase {
    const char* what;
    const char* executable;
    // Without a value the default directory is meant, and no --config-dir argument is expected.
    std::optional<const char*> configDir;
    const char* exec;  // the Exec line expected
};

class ServiceFile : public testing::TestWithParam<ServiceCase> {};

// The user is filled in here too, but the session bus file expected for these cases has no User
// line.
ServerCommand CommandOf(const ServiceCase& c) {
    ServerCommand command{c.executable, std::nullopt, "velkaro"};
    if (c.configDir) {
        command.configDir = *c.configDir;
    }
    return command;
}

// The arguments of the Exec line as a shell parses them; the bus parses it the same way.
std::vector<std::string> ShellWords(const std::string& exec, const TempDir& dir) {
    // The Exec text is pasted in unquoted so that the shell resolves its quotes and escapes.
    // printf repeats its format for each argument, so the words file gets one line per argument:
    // "/opt/my velkaro/velkaro" -Embedding gives two lines, not three. An argument holding a line
    // break would be split.
    const fs::path script =
        dir.Write("words.sh", "printf '%s\\n' " + exec + " >'" + (dir / "words").string() + "'\n");
    EXPECT_EQ(std::system(("/bin/sh '" + script.string() + "'").c_str()), 0);
    std::vector<std::string> words;
    std::istringstream in(TempDir::ReadAll(dir / "words"));
    for (std::string word; std::getline(in, word);) {
        words.push_back(word);
    }
    return words;
}

TEST_P(ServiceFile, NamesTheExecutableWithEmbeddingAndAConfigurationDirectoryNotTheDefault) {
    const ServiceCase& c = GetParam();
    const std::string text = ServiceFileText(BusKind::Session, CommandOf(c));
    EXPECT_EQ(text,
              std::string("[D-BUS Service]\nName=Velkaro2.LinkServer\nExec=") + c.exec + "\n");

    TempDir dir;
    // Built from the unescaped inputs, so the comparison with ShellWords shows that quoting loses
    // and adds nothing. The option and its directory must come back as one word, even when the
    // path has a blank.
    std::vector<std::string> expected = {c.executable, "-Embedding"};
    if (c.configDir) {
        expected.push_back(std::string("--config-dir=") + *c.configDir);
    }
    EXPECT_EQ(ShellWords(c.exec, dir), expected);
}

// A plain word stays bare; one with a blank or a quote is put in double quotes as a whole,
// including the --config-dir= in front of a path. Inside double quotes a shell still acts on a
// double quote and a dollar, so these get a backslash: a"b$c becomes a\"b\$c. A single quote has
// no meaning there and needs none.
INSTANTIATE_TEST_SUITE_P(
    Commands, ServiceFile,
    testing::Values(ServiceCase{"plain path", "/opt/velkaro/velkaro", std::nullopt,
                                "/opt/velkaro/velkaro -Embedding"},
                    ServiceCase{"a blank is quoted", "/opt/my velkaro/velkaro", std::nullopt,
                                "\"/opt/my velkaro/velkaro\" -Embedding"},
                    ServiceCase{"configuration directory", "/opt/velkaro/velkaro", "/srv/plant",
                                "/opt/velkaro/velkaro -Embedding --config-dir=/srv/plant"},
                    ServiceCase{"configuration directory with a blank", "/usr/bin/velkaro",
                                "/srv/my plant",
                                "/usr/bin/velkaro -Embedding \"--config-dir=/srv/my plant\""},
                    ServiceCase{"quotes and dollars are escaped", "/opt/a\"b$c/velkaro",
                                std::nullopt, "\"/opt/a\\\"b\\$c/velkaro\" -Embedding"},
                    ServiceCase{"a single quote is quoted", "/opt/it's/velkaro", std::nullopt,
                                "\"/opt/it's/velkaro\" -Embedding"}),
    test::CaseName());

TEST(ServiceFile, OnTheSystemBusNamesTheUserToRunAs) {
    // Compared with the session bus, the Exec line gains --system and a User line follows it.
    const ServerCommand command{"/usr/bin/velkaro", std::nullopt, "modbus"};
    EXPECT_EQ(
        ServiceFileText(BusKind::System, command),
        "[D-BUS Service]\nName=Velkaro2.LinkServer\nExec=/usr/bin/velkaro -Embedding --system\n"
        "User=modbus\n");
}

TEST(ThisServer, IsThisExecutableWithTheConfigurationDirectoryOnlyWhenNotTheDefault) {
    EXPECT_FALSE(ThisServer("/etc/velkaro").configDir.has_value());
    // A trailing slash must not make the default directory look like another one, which would add
    // a needless argument to the Exec line.
    EXPECT_FALSE(ThisServer("/etc/velkaro/").configDir.has_value());
    EXPECT_EQ(ThisServer("/srv/plant").configDir, fs::path("/srv/plant"));
    const ServerCommand command = ThisServer("/etc/velkaro");
    EXPECT_TRUE(command.executable.is_absolute());
    // Ties the test to the name of the binary it is built into; renaming that target breaks this
    // line.
    EXPECT_EQ(command.executable.filename(), "bus_unit_test");
    EXPECT_FALSE(command.user.empty());
}

// The order of the members matters: files is computed from dir, so dir must be declared first. No
// home directory is passed, as the temporary path stands in for XDG_DATA_HOME.
class RegistrationFilesIn : public testing::Test {
  protected:
    TempDir dir;
    RegistrationFiles files = SessionBusFiles(dir.path().c_str(), nullptr);
    ServerCommand command{"/opt/velkaro/velkaro", std::nullopt, "velkaro"};
};

TEST_F(RegistrationFilesIn, HoldTheInterfaceDefinitionAndTheActivationFile) {
    const RegistrationResult result = Register(files, BusKind::Session, command, TypeLibraryXml());
    ASSERT_TRUE(result.ok) << result.detail;
    EXPECT_EQ(TempDir::ReadAll(files.interface), TypeLibraryXml());
    // The second interface definition is not passed to Register, which writes it on its own next
    // to the first.
    EXPECT_EQ(TempDir::ReadAll(files.pointsInterface), PointsXml());
    EXPECT_EQ(files.pointsInterface.parent_path(), files.interface.parent_path());
    EXPECT_EQ(TempDir::ReadAll(files.service), ServiceFileText(BusKind::Session, command));
    // Counts the entries beside the activation file: exactly one, so writing leaves no helper file
    // in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(files.service.parent_path()),
                            fs::directory_iterator()),
              1);
}

TEST_F(RegistrationFilesIn, AreReplacedWholeAtEveryStart) {
    // The first round leaves content that differs in both files. Equality after the second round
    // shows that the new text replaced the old one rather than being added to it.
    ASSERT_TRUE(Register(files, BusKind::Session, command, "old").ok);
    command.executable = "/usr/local/bin/velkaro";
    ASSERT_TRUE(Register(files, BusKind::Session, command, TypeLibraryXml()).ok);
    EXPECT_EQ(TempDir::ReadAll(files.interface), TypeLibraryXml());
    EXPECT_NE(TempDir::ReadAll(files.service).find("Exec=/usr/local/bin/velkaro -Embedding"),
              std::string::npos);
}

TEST_F(RegistrationFilesIn, StopAtTheFirstFileThatCannotBeWritten) {
    fs::create_directories(files.service);  // a directory where the activation file goes
    const RegistrationResult result = Register(files, BusKind::Session, command, TypeLibraryXml());
    EXPECT_FALSE(result.ok);
    // The detail must name the path that failed, so that a user can tell which file to look at.
    EXPECT_NE(result.detail.find(files.service.string()), std::string::npos) << result.detail;
    // A failure does not undo earlier steps: the interface definition stays in place although the
    // registration as a whole has failed.
    EXPECT_TRUE(fs::is_regular_file(files.interface));  // written before it
    EXPECT_EQ(std::string(kRegistrationError), "Error creating system registry entry");
}

TEST_F(RegistrationFilesIn, WriteNothingAfterAnInterfaceDefinitionThatCannotBeWritten) {
    fs::create_directories(dir / "dbus-1");
    // A regular file with the directory's name keeps the directory from being created, so the very
    // first write fails and the activation file must not appear.
    dir.Write("dbus-1/interfaces", "a file where the directory goes");
    EXPECT_FALSE(Register(files, BusKind::Session, command, TypeLibraryXml()).ok);
    EXPECT_FALSE(fs::exists(files.service));
}

TEST_F(RegistrationFilesIn, AreRemovedInterfaceDefinitionFirstAndMissingOnesPassedOver) {
    ASSERT_TRUE(Register(files, BusKind::Session, command, TypeLibraryXml()).ok);
    // A foreign file in the same directory shows that Unregister removes its own files and not the
    // directory's contents.
    dir.Write("dbus-1/services/other.service", "[D-BUS Service]\n");
    // The result lists the files actually removed, in the order of removal, which is why a second
    // call returns an empty list instead of failing.
    EXPECT_EQ(Unregister(files),
              (std::vector<fs::path>{files.interface, files.pointsInterface, files.service}));
    EXPECT_FALSE(fs::exists(files.interface));
    EXPECT_FALSE(fs::exists(files.service));
    EXPECT_TRUE(fs::exists(dir / "dbus-1/services/other.service"));
    EXPECT_TRUE(Unregister(files).empty());
}

TEST_F(RegistrationFilesIn, OfTheSystemBusIncludeThePolicy) {
    const RegistrationFiles system = SystemBusFiles(dir.path());
    ASSERT_TRUE(Register(system, BusKind::System, command, TypeLibraryXml()).ok);
    EXPECT_EQ(TempDir::ReadAll(system.policy), PolicyFileText("velkaro"));
    EXPECT_NE(TempDir::ReadAll(system.service).find("User=velkaro\n"), std::string::npos);
    // The policy is the fourth and last file to go; on the session bus its path is empty and it
    // does not show up in the list.
    EXPECT_EQ(Unregister(system), (std::vector<fs::path>{system.interface, system.pointsInterface,
                                                         system.service, system.policy}));
}

TEST(PolicyFile, LetsTheUserOwnTheNameAndEachRolesGroupCallItMethodByMethod) {
    const std::string text = PolicyFileText("modbus");
    // The line break and indentation are part of the match, so the right to own the name must be
    // the first rule inside that user's block.
    EXPECT_NE(text.find("<policy user=\"modbus\">\n    <allow own=\"Velkaro2.LinkServer\"/>"),
              std::string::npos);
    for (const char* group : {"velkaro", "velkaro-write", "velkaro-admin"}) {
        EXPECT_NE(text.find(std::string("<policy group=\"") + group + "\">"), std::string::npos)
            << group;
    }
    // No rule opens the whole name to anyone.
    EXPECT_EQ(text.find("<allow send_destination=\"Velkaro2.LinkServer\"/>"), std::string::npos);
}

// The step of a start, with the process's environment pointing into a temporary directory.
class RegistrationAtStart : public testing::Test {
  protected:
    RegistrationAtStart() {
        const char* old = std::getenv("XDG_DATA_HOME");
        // Copied before setenv, which may invalidate the pointer from getenv. An empty optional
        // records that the variable was unset, which differs from being set to an empty text.
        saved_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        // RegisterForStart takes no paths, so the environment is the way to steer it away from the
        // real user's files.
        setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    }
    // The environment belongs to the whole process, so later tests would otherwise see a path into
    // a directory of this test.
    ~RegistrationAtStart() override {
        if (saved_) {
            setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        } else {
            unsetenv("XDG_DATA_HOME");
        }
    }
    TempDir dir;
    RegistrationFiles files = SessionBusFiles(dir.path().c_str(), nullptr);

  private:
    std::optional<std::string> saved_;
};

TEST_F(RegistrationAtStart, RegistersInEveryModeButUnregister) {
    for (const StartMode mode :
         {StartMode::Standalone, StartMode::Automation, StartMode::Register}) {
        // Clears the files of the previous round; otherwise a mode that wrote nothing would pass
        // on what the mode before it left behind.
        fs::remove_all(dir / "dbus-1");
        EXPECT_TRUE(RegisterForStart(mode, BusKind::Session, "/srv/plant").ok);
        // The blank in front and the line break at the end pin these arguments as the last ones on
        // the Exec line.
        EXPECT_NE(TempDir::ReadAll(files.service).find(" -Embedding --config-dir=/srv/plant\n"),
                  std::string::npos)
            << StartModeName(mode);
    }
    // Removes what the last round of the loop wrote. The configuration directory differs from the
    // one registered, which shows that removal does not depend on it.
    EXPECT_TRUE(RegisterForStart(StartMode::Unregister, BusKind::Session, "/etc/velkaro").ok);
    EXPECT_FALSE(fs::exists(files.service));
    EXPECT_FALSE(fs::exists(files.interface));
}

}  // namespace
}  // namespace velkaro
