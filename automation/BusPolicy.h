// The system bus policy of the server, written from the role tables of BusRoles.h.
#pragma once

#include <string>

namespace velkaro {

// Deny by default, as the system's own services are: the user may own the name; everyone else
// may neither call it nor send it anything, signals included, nor receive anything from it.
// Each group of a role, and root as admin, may call the methods of its role and of those below
// it, and receives the server's signals.
std::string PolicyFileText(const std::string& user);

}  // namespace velkaro
