#include "base/NearestName.h"

#include <algorithm>
#include <vector>

#include "base/AsciiCase.h"
#include "base/Utf8.h"

namespace velkaro {

namespace {

// Names longer than this are no slip of a name the server knows; they are not compared.
constexpr std::size_t kLongestCompared = 256;

// The characters of text, each as its bytes, letters lower-cased.
std::vector<std::string_view> CharactersOf(std::string_view text) {
    std::vector<std::string_view> chars;
    while (!text.empty()) {
        const std::string_view one = Utf8Prefix(text, 1);
        chars.push_back(one);
        text.remove_prefix(one.size());
    }
    return chars;
}

bool SameCharacter(std::string_view a, std::string_view b) {
    return EqualNoAsciiCase(a, b);
}

std::size_t CharacterCount(std::string_view text) {
    return CharactersOf(text).size();
}

}  // namespace

// The optimal string alignment distance, one row of the table at a time.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    const std::vector<std::string_view> x = CharactersOf(a);
    const std::vector<std::string_view> y = CharactersOf(b);
    std::vector<std::size_t> before(y.size() + 1);
    std::vector<std::size_t> last(y.size() + 1);
    std::vector<std::size_t> row(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j) {
        last[j] = j;
    }
    for (std::size_t i = 1; i <= x.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const std::size_t changed = SameCharacter(x[i - 1], y[j - 1]) ? 0 : 1;
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + changed});
            if (i > 1 && j > 1 && SameCharacter(x[i - 1], y[j - 2]) &&
                SameCharacter(x[i - 2], y[j - 1])) {
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
        }
        std::swap(before, last);
        std::swap(last, row);
    }
    return last[y.size()];
}

std::optional<std::size_t> NearDistance(std::string_view name, std::string_view known) {
    if (name.size() > kLongestCompared) {
        return std::nullopt;
    }
    const std::size_t knownChars = CharacterCount(known);
    const std::size_t tolerance = std::max<std::size_t>(1, knownChars / 3);
    const std::size_t nameChars = CharacterCount(name);
    // The lengths alone may rule it out.
    if (std::max(nameChars, knownChars) - std::min(nameChars, knownChars) > tolerance) {
        return std::nullopt;
    }
    const std::size_t d = EditDistance(name, known);
    return d <= tolerance ? std::optional(d) : std::nullopt;
}

}  // namespace velkaro
