// gzip for the large answers (the points of a plant of 65535 are 6.5 MB of JSON). The HTTP
// library would take brotli for them whenever a browser offers it, which takes over a second
// for such an answer; gzip at its fastest level takes a few tens of milliseconds and still
// makes it a tenth.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velkaro::web {

// Whether an Accept-Encoding header allows gzip (not with q=0).
bool AcceptsGzip(std::string_view acceptEncoding);

// The gzip stream of text at the fastest level; nothing when zlib fails.
std::optional<std::string> Gzip(std::string_view text);

}  // namespace velkaro::web
