/*
 * Decides from a request's headers and the Config whether its host is accepted and whether a write
 * may go ahead. HostAllowed reduces the Host header to a bare name before comparing it. CheckWrite
 * runs its tests in a fixed order and returns the first refusal, so the costly crypt hash is
 * computed only for a request that passed the cheap ones. Bearer tokens and Basic passwords both
 * end in SecretMatches. No state is kept between calls.
 */
#include "clients/velkaro-web/Access.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>

#include "base/AsciiCase.h"

namespace velkaro::web {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualNoAsciiCase(text.substr(0, prefix.size()), prefix);
}

// The host of a Host header, without its port and the brackets of an IPv6 address.
std::string HostName(std::string_view host) {
    // "[::1]:8470" has its bracket at 4, so substr(1, 3) gives "::1". An unclosed bracket gives an
    // empty name, which HostAllowed refuses.
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        return close == std::string_view::npos ? std::string()
                                               : std::string(host.substr(1, close - 1));
    }
    if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    std::string out(host);
    std::transform(out.begin(), out.end(), out.begin(), AsciiLower);
    return out;
}

bool IsIpAddress(const std::string& host) {
    // Sized for the 16 bytes of an IPv6 address, which also holds the 4 of IPv4. The parsed bytes
    // are not used; only inet_pton's verdict counts.
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Compares all of both, so the time does not tell where they differ.
bool SameText(std::string_view a, std::string_view b) {
    // Unequal lengths must count from the start: the loop stops at the shorter text and would
    // otherwise take a prefix for a match.
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return differ == 0;
}

int Base64Digit(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Collects 6 bits per character and emits a byte once 8 are there. "YQ==" loses its padding, then
// Y (24) and Q (16) give 011000 010000: the first 8 bits are 'a' and the last 4 are dropped. A
// character outside the alphabet, a space included, fails the whole text.
std::optional<std::string> Base64Decode(std::string_view text) {
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    while (!text.empty() && text.back() == '=') {
        text.remove_suffix(1);
    }
    for (char c : text) {
        const int d = Base64Digit(c);
        if (d < 0) {
            return std::nullopt;
        }
        bits = (bits << 6) | static_cast<uint32_t>(d);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

bool CredentialsGood(const Config& config, std::string_view authorization) {
    // A Bearer header is settled here and does not fall through to the users. Without a configured
    // token hash it is refused before any hashing.
    if (StartsWithNoCase(authorization, "Bearer ")) {
        return !config.tokenHash.empty() &&
               SecretMatches(std::string(authorization.substr(7)), config.tokenHash);
    }
    const auto basic = BasicCredentials(authorization);
    if (!basic) {
        return false;
    }
    const auto user = config.users.find(basic->first);
    return user != config.users.end() && SecretMatches(basic->second, user->second);
}

}  // namespace

bool HostAllowed(const Config& config, std::string_view host) {
    const std::string name = HostName(host);
    if (name.empty()) {
        return false;
    }
    // A name that another site could point here must be one of ours; an address cannot.
    if (IsIpAddress(name) || name == "localhost" || name == HostName(config.listenHost)) {
        return true;
    }
    // An exact comparison is enough because HostName lowers the header's name and List in
    // Config.cpp lowers the configured ones.
    return std::find(config.allowedHosts.begin(), config.allowedHosts.end(), name) !=
           config.allowedHosts.end();
}

std::optional<Refusal> CheckWrite(const Config& config, const RequestFacts& r) {
    if (!config.writes) {
        return Refusal{403, "writes are not enabled"};
    }
    // A page of another site can post a form, but not JSON without asking first.
    const std::string_view type = r.contentType;
    // Only the prefix is tested, so that "application/json; charset=utf-8" passes too.
    if (!StartsWithNoCase(type, "application/json")) {
        return Refusal{415, "a write is a JSON object (Content-Type: application/json)"};
    }
    // Browsers send "none" for requests the user started directly. An absent header passes, since
    // clients other than browsers do not send it.
    if (!r.secFetchSite.empty() && r.secFetchSite != "same-origin" && r.secFetchSite != "none") {
        return Refusal{403, "a write from another site is refused"};
    }
    if (!r.origin.empty()) {
        const std::string own = std::string(r.tls ? "https://" : "http://") + r.host;
        if (!EqualNoAsciiCase(r.origin, own)) {
            return Refusal{403, "a write from another site is refused"};
        }
    }
    if (r.authorization.empty()) {
        return Refusal{401, "a write needs a token or a user's password"};
    }
    if (!CredentialsGood(config, r.authorization)) {
        return Refusal{401, "the token or the user's password is not right"};
    }
    return std::nullopt;
}

bool SecretMatches(const std::string& secret, const std::string& hash) {
    // A crypt_data of its own for each call keeps concurrent workers from overwriting each other's
    // result; it is on the heap because the structure is large.
    auto data = std::make_unique<crypt_data>();
    const char* result = crypt_r(secret.c_str(), hash.c_str(), data.get());
    // A failed crypt gives "*" and the like, which is never a stored hash.
    return result != nullptr && result[0] == '$' && SameText(result, hash);
}

std::optional<std::pair<std::string, std::string>> BasicCredentials(std::string_view header) {
    if (!StartsWithNoCase(header, "Basic ")) {
        return std::nullopt;
    }
    const auto decoded = Base64Decode(header.substr(6));
    if (!decoded) {
        return std::nullopt;
    }
    // The first colon splits, so a password may contain colons but a user name may not: "ann:a:b"
    // is user "ann" with password "a:b".
    const auto colon = decoded->find(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    return std::make_pair(decoded->substr(0, colon), decoded->substr(colon + 1));
}

}  // namespace velkaro::web
