/*
 * Tells network lines from device paths by their scheme prefix and splits the rest into host and
 * port. Parsing works from left to right on a shrinking view: scheme, host, colon, port. Text
 * without a scheme gives nullopt, while text with a scheme but a bad remainder gives an endpoint
 * that carries only the framing and a problem text.
 */
#include "core/NetworkEndpoint.h"

#include <array>
#include <charconv>

#include "base/AsciiCase.h"

namespace velkaro {

namespace {

struct Scheme {
    std::string_view Prefix;
    NetworkFraming Framing;
};

// Neither prefix begins the other, so the order of the rows does not affect the match.
constexpr std::array<Scheme, 2> kSchemes{{
    {"rtuovertcp://", NetworkFraming::RtuOverTcp},
    {"tcp://", NetworkFraming::ModbusTcp},
}};

const Scheme* SchemeOf(std::string_view device) {
    for (const Scheme& scheme : kSchemes) {
        if (device.size() >= scheme.Prefix.size() &&
            EqualNoAsciiCase(device.substr(0, scheme.Prefix.size()), scheme.Prefix)) {
            return &scheme;
        }
    }
    return nullptr;
}

NetworkEndpoint Refused(NetworkFraming framing, std::string problem) {
    NetworkEndpoint endpoint;
    endpoint.Framing = framing;
    endpoint.Problem = std::move(problem);
    return endpoint;
}

}  // namespace

bool IsNetworkDevice(std::string_view device) {
    return SchemeOf(device) != nullptr;
}

std::optional<NetworkEndpoint> ParseNetworkEndpoint(std::string_view device) {
    const Scheme* scheme = SchemeOf(device);
    if (scheme == nullptr) {
        return std::nullopt;
    }
    std::string_view rest = device.substr(scheme->Prefix.size());
    std::string_view host;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            return Refused(scheme->Framing, "no ] after the IPv6 address");
        }
        host = rest.substr(1, close - 1);
        rest.remove_prefix(close + 1);
    } else {
        // The last colon splits host from port, so an unbracketed "fd00::5:502" leaves "fd00::5"
        // as host, which the colon test below refuses.
        const std::size_t colon = rest.rfind(':');
        host = rest.substr(0, colon == std::string_view::npos ? rest.size() : colon);
        rest.remove_prefix(host.size());
        if (host.find(':') != std::string_view::npos) {
            return Refused(scheme->Framing, "an IPv6 address is written in brackets");
        }
    }
    if (host.empty()) {
        return Refused(scheme->Framing, "no host");
    }
    if (!rest.starts_with(':') || rest.size() == 1) {
        return Refused(scheme->Framing, "no port after the host (host:port)");
    }
    rest.remove_prefix(1);
    uint32_t port = 0;
    const auto [last, error] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
    // Parsing into 32 bits lets 70000 arrive whole and fail the range test; the comparison with
    // the end refuses trailing text such as "502/x".
    if (error != std::errc() || last != rest.data() + rest.size() || port < 1 || port > 65535) {
        return Refused(scheme->Framing, "the port is no number from 1 to 65535");
    }
    NetworkEndpoint endpoint;
    endpoint.Framing = scheme->Framing;
    endpoint.Host = std::string(host);
    endpoint.Port = static_cast<uint16_t>(port);
    return endpoint;
}

}  // namespace velkaro
