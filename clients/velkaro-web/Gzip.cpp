/*
 * Finds out from an Accept-Encoding header whether the client takes gzip, and compresses a whole
 * text in memory in a single zlib call. The two functions are independent: the caller asks
 * AcceptsGzip first and needs a fallback for when Gzip returns nothing.
 */
#include "clients/velkaro-web/Gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>

namespace velkaro::web {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return s;
}

bool ZeroQuality(std::string_view parameters) {
    std::string p;
    for (char c : parameters) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            p += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    // Spaces are gone and letters lowered by now, so "Q = 0.000" is "q=0.000" and counts as zero,
    // while "q=0.5" does not because of the 5. No q at all means full quality.
    const auto q = p.find("q=");
    if (q == std::string::npos) {
        return false;
    }
    const std::string value = p.substr(q + 2);
    return std::all_of(value.begin(), value.end(), [](char c) { return c == '0' || c == '.'; });
}

}  // namespace

bool AcceptsGzip(std::string_view acceptEncoding) {
    while (!acceptEncoding.empty()) {
        const auto comma = acceptEncoding.find(',');
        // With no comma, npos makes substr take all that is left; the semicolon below works the
        // same way.
        std::string_view item = acceptEncoding.substr(0, comma);
        acceptEncoding =
            comma == std::string_view::npos ? std::string_view() : acceptEncoding.substr(comma + 1);
        const auto semicolon = item.find(';');
        std::string coding(Trim(item.substr(0, semicolon)));
        std::transform(coding.begin(), coding.end(), coding.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (coding == "gzip" &&
            (semicolon == std::string_view::npos || !ZeroQuality(item.substr(semicolon + 1)))) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> Gzip(std::string_view text) {
    z_stream z{};
    // 15 + 16: a window of 32 KiB with the gzip header and trailer.
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::nullopt;
    }
    // deflateBound needs the initialised stream and gives the worst-case size, so one deflate call
    // with Z_FINISH can complete the stream.
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&z, Z_FINISH);
    const std::size_t size = z.total_out;
    // Called before the result is tested, so that zlib's memory is released on failure too.
    deflateEnd(&z);
    if (r != Z_STREAM_END) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

}  // namespace velkaro::web
