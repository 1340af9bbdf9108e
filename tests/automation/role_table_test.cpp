// The role table of the system bus policy against what it must agree with: the interface
// definitions, whose every method it names once, and docs/bus.md and velkaro(8), which show it.
#include "automation/BusRoles.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "automation/TypeLibrary.h"
#include "tests/support/TempDir.h"

namespace velkaro {
namespace {

using Members = std::map<std::string, std::set<std::string>>;  // interface -> methods

// The names of the elements of that kind, from <KIND name="NAME", in the order they stand.
std::vector<std::pair<std::size_t, std::string>> Named(const std::string& text,
                                                       const std::string& kind) {
    std::vector<std::pair<std::size_t, std::string>> found;
    const std::string start = "<" + kind + " name=\"";
    for (std::size_t at = text.find(start); at != std::string::npos;
         at = text.find(start, at + 1)) {
        const std::size_t name = at + start.size();
        found.emplace_back(at, text.substr(name, text.find('"', name) - name));
    }
    return found;
}

// The methods of the definition, by interface.
Members MethodsOf(std::string_view xml) {
    const std::string text(xml);
    const auto interfaces = Named(text, "interface");
    Members members;
    for (const auto& [at, method] : Named(text, "method")) {
        std::string interface;
        for (const auto& [start, name] : interfaces) {
            if (start < at) {
                interface = name;
            }
        }
        members[interface].insert(method);
    }
    return members;
}

Members TableRows(std::optional<BusRole> role = std::nullopt) {
    Members members;
    for (const MethodRole& method : kMethodRoles) {
        if (!role || method.role == *role) {
            EXPECT_TRUE(members[method.interface].insert(method.member).second)
                << method.interface << "." << method.member << " stands twice";
        }
    }
    return members;
}

TEST(RoleTable, NamesEveryMethodOfTheServersInterfacesAndNoOther) {
    Members defined = MethodsOf(TypeLibraryXml());
    defined.merge(MethodsOf(PointsXml()));
    ASSERT_EQ(defined["Velkaro2.ILinkServer"].size(), 38U);
    Members table = TableRows();
    // The standard interfaces the server answers on every object.
    EXPECT_EQ(table["org.freedesktop.DBus.Introspectable"], std::set<std::string>{"Introspect"});
    EXPECT_EQ(table["org.freedesktop.DBus.Peer"], (std::set<std::string>{"Ping", "GetMachineId"}));
    table.erase("org.freedesktop.DBus.Introspectable");
    table.erase("org.freedesktop.DBus.Peer");
    EXPECT_EQ(table, defined);
}

TEST(RoleTable, GivesEachRoleItsOwnGroup) {
    std::set<std::string> groups;
    for (const RoleGroup& group : kRoleGroups) {
        groups.insert(group.group);
    }
    EXPECT_EQ(groups, (std::set<std::string>{"velkaro", "velkaro-write", "velkaro-admin"}));
}

// The words of the text: names of letters and digits, with the dots inside them.
std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words(1);
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.') {
            words.back() += c;
        } else if (!words.back().empty()) {
            words.emplace_back();
        }
    }
    for (std::string& word : words) {
        while (!word.empty() && word.back() == '.') {
            word.pop_back();
        }
    }
    std::erase(words, "");
    return words;
}

// What a role's entry in the documentation lists: "INTERFACE: A, B; INTERFACE: C", the names in
// backquotes or not; the last word before a colon is the interface when it has a dot.
Members Listed(const std::string& entry) {
    Members members;
    std::size_t start = 0;
    for (std::size_t end = 0; end != std::string::npos; start = end + 1) {
        end = entry.find_first_of(";|", start);
        const std::string piece = entry.substr(start, end - start);
        const std::size_t colon = piece.rfind(':');
        const std::vector<std::string> before = Words(piece.substr(0, colon));
        if (colon == std::string::npos || before.empty() ||
            before.back().find('.') == std::string::npos) {
            continue;
        }
        for (const std::string& name : Words(piece.substr(colon + 1))) {
            members[before.back()].insert(name);
        }
    }
    return members;
}

// The item of the group in the documentation's list of roles, its lines of interfaces joined by
// "; " as one entry.
std::string DocsEntry(const std::string& page, const std::string& group) {
    // The list of its own section: other parts of the page name the groups too.
    const std::size_t section = page.find("\n## Roles on the system bus\n");
    if (section == std::string::npos) {
        return "";
    }
    const std::string start = "\n- `" + group + "`";
    std::size_t at = page.find(start, section);
    if (at == std::string::npos) {
        return "";
    }
    std::string entry;
    for (std::size_t end = page.find('\n', at + 1); end != std::string::npos;
         at = end, end = page.find('\n', at + 1)) {
        const std::string line = page.substr(at + 1, end - at - 1);
        if (!entry.empty() && (line.empty() || line.starts_with("- "))) {
            break;
        }
        entry += (line.starts_with("  - ") ? "; " : " ") + line;
    }
    return entry;
}

// The manual's paragraph of the group: from ".B GROUP" to the next request.
std::string ManualEntry(const std::string& manual, const std::string& group) {
    std::string troffGroup;
    for (const char c : group) {
        troffGroup += c == '-' ? std::string("\\-") : std::string(1, c);
    }
    const std::string start = "\n.TP\n.B " + troffGroup + "\n";
    std::size_t at = manual.find(start);
    if (at == std::string::npos) {
        return "";
    }
    at += start.size();
    std::string entry;
    for (std::size_t end = manual.find('\n', at); end != std::string::npos && manual[at] != '.';
         at = end + 1, end = manual.find('\n', at)) {
        entry += manual.substr(at, end - at) + ' ';
    }
    return entry;
}

TEST(RoleTable, IsShownRoleByRoleInTheDocumentationAndTheManual) {
    const std::string page = test::TempDir::ReadAll(VELKARO_SOURCE_DIR "/docs/bus.md");
    const std::string manual =
        test::TempDir::ReadAll(VELKARO_SOURCE_DIR "/packaging/man/velkaro.8");
    for (const RoleGroup& group : kRoleGroups) {
        const Members rows = TableRows(group.role);
        EXPECT_EQ(Listed(DocsEntry(page, group.group)), rows) << "docs/bus.md: " << group.group;
        EXPECT_EQ(Listed(ManualEntry(manual, group.group)), rows) << "velkaro(8): " << group.group;
    }
}

}  // namespace
}  // namespace velkaro
