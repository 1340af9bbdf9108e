// The 38 methods of Velkaro2.ILinkServer as the bus carries them: each method's in- and
// out-signature, derived from the C++ signature of its function in LinkServerMethods.h, and
// the call that unpacks the arguments, runs the function and packs the answer. A value
// parameter is an in-arg; a reference is an [in, out] parameter, both an in-arg and an out-arg;
// the out-args are the result first, then the [in, out] ones in order.
#pragma once

#include <dbus/dbus.h>

#include <QString>

#include <string_view>
#include <vector>

#include "automation/LinkServerMethods.h"

namespace velkaro {

struct BusMethod {
    QString name;
    QString inSignature;
    QString outSignature;
    // inSignature as the bus library reads it.
    std::string_view in;
    // Runs the method on the arguments of call, which must be of signature in, and appends its
    // answer to reply; false when the bus library fails (no memory).
    bool (*call)(LinkServerSession& session, DBusMessage* call, DBusMessageIter* reply);
};

// In the order of their slots.
const std::vector<BusMethod>& LinkServerBusMethods();
// nullptr for a name that is no method of ILinkServer.
const BusMethod* FindLinkServerMethod(std::string_view name);

}  // namespace velkaro
