// Who may do what over HTTP. Reading is open to whoever reaches the listening address; a write
// needs writes switched on, a bearer token or the password of a configured user (both checked
// against their crypt hashes), and a request that cannot have come from another site's page:
// JSON, and an Origin and Sec-Fetch-Site, where the browser sends them, of this very site.
// Every request names a host of this program (the listening address, an IP address, localhost
// or an allowed name), so that a page of another site that rebinds its name to this address
// reads nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "clients/velkaro-web/Config.h"

namespace velkaro::web {

// The headers that decide, as the request brought them (empty: not sent).
struct RequestFacts {
    std::string host;
    std::string authorization;
    std::string origin;
    std::string secFetchSite;
    std::string contentType;
    bool tls = false;
};

struct Refusal {
    int status = 403;
    std::string reason;
};

// Whether the Host header names this program.
bool HostAllowed(const Config& config, std::string_view host);

// Nothing when the write may go ahead; else the status and why.
std::optional<Refusal> CheckWrite(const Config& config, const RequestFacts& request);

// Whether the secret's crypt(3) hash under the hash's own setting is that hash.
bool SecretMatches(const std::string& secret, const std::string& hash);

// "Basic base64(user:password)" as user and password.
std::optional<std::pair<std::string, std::string>> BasicCredentials(std::string_view header);

}  // namespace velkaro::web
