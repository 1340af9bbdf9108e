#include "automation/BusPolicy.h"

#include "automation/BusRoles.h"
#include "interface/Velkaro2_TLB.h"

namespace velkaro {

namespace {

const std::string kName = tlb::kBusName;
constexpr char kHeader[] =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<!-- Who may call Velkaro2.LinkServer, by group: velkaro(8) says what each role may do. -->\n"
    "<busconfig>\n";

std::string Policy(const std::string& who, const std::string& rules) {
    return "  <policy " + who + ">\n" + rules + "  </policy>\n";
}

// Every method of the role and of the roles below it, and the server's signals.
std::string RoleRules(BusRole role) {
    std::string rules;
    for (const MethodRole& method : kMethodRoles) {
        if (method.role <= role) {
            rules += "    <allow send_destination=\"" + kName +
                     "\" send_type=\"method_call\"\n"
                     "           send_interface=\"" +
                     method.interface + "\" send_member=\"" + method.member + "\"/>\n";
        }
    }
    return rules + "    <allow receive_sender=\"" + kName + "\"/>\n";
}

}  // namespace

std::string PolicyFileText(const std::string& user) {
    // A user in none of the groups may send the server nothing, not even Introspect or Peer,
    // and receives none of its signals. The bus holds a broadcast signal to the send rules of
    // each recipient, so this also keeps every signal, broadcast or not, from reaching the
    // server: the roles may send it method calls alone.
    const std::string others = "    <deny send_destination=\"" + kName + "\"/>\n" +
                               "    <deny receive_sender=\"" + kName + "\"/>\n";
    std::string text = kHeader;
    text += Policy("user=\"" + user + "\"", "    <allow own=\"" + kName + "\"/>\n");
    text += Policy("context=\"default\"", others);
    for (const RoleGroup& group : kRoleGroups) {
        text += Policy("group=\"" + std::string(group.group) + "\"", RoleRules(group.role));
    }
    text += Policy("user=\"root\"", RoleRules(BusRole::Admin));
    return text + "</busconfig>\n";
}

}  // namespace velkaro
