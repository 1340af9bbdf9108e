/*
 * Parses INI text into views over one shared, unchanging buffer and answers typed lookups on it.
 * FromText stores the text before Parse cuts it into lines; ParseLine opens sections and appends
 * their keys to entries_, and CloseSection fixes the range that each section owns. A lookup goes
 * from the section name through sectionIndex_ to an IniSection, whose Value does the key search
 * that the typed readings rest on. The port readers at the end ask [ports] for numbered keys and
 * collect what is set.
 */
#include "main/IniFile.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "main/AsciiCase.h"
#include "main/Utf16Text.h"
#include "main/Utf8.h"

namespace velkaro {

namespace {

constexpr int32_t kHighestPortNumber = 256;

// Blanks as the profile reader trims them; 0x1A is the old end-of-file mark.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a';
}

// Only the view shrinks, so the result still points into the caller's text; blanks alone give an
// empty view.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// The size test keeps a lone quote from counting as both ends. Quotes that differ, as in "a',
// stay.
std::string_view StripQuotes(std::string_view s) {
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
        return s.substr(1, s.size() - 2);
    }
    return s;
}

// Gives 0 to 15, or -1 for other characters. ParseMagnitude compares the result with its base, so
// 'a' (10) is refused in base 10.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char l = AsciiLower(c);
    if (l >= 'a' && l <= 'f') {
        return l - 'a' + 10;
    }
    return -1;
}

// Magnitude of the digits in base 10 or 16, or nothing when a character is no digit or the
// value passes limit.
std::optional<uint64_t> ParseMagnitude(std::string_view digits, int base, uint64_t limit) {
    if (digits.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : digits) {
        const int d = HexDigit(c);
        if (d < 0 || d >= base) {
            return std::nullopt;
        }
        // The limit is tested after each digit, so value never exceeds it before the next
        // multiplication. With the 32-bit limits that ParseInteger passes, value * 16 + 15 cannot
        // overflow 64 bits.
        value = value * base + d;
        if (value > limit) {
            return std::nullopt;
        }
    }
    return value;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            error = std::strerror(errno);  // a missing file is simply empty; others are said
        }
        return std::nullopt;
    }
    std::string text;
    struct stat st {};
    // The size is only a hint for the reservation; the loop reads until read() gives 0, whatever
    // fstat said.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        text.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buffer[65536];
    for (;;) {
        // A call interrupted by a signal fails with EINTR and is tried again by the loop.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            error = std::strerror(errno);  // EISDIR for a directory
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

}  // namespace

// Must fold case as NoCaseEqual does: names that compare equal have to hash alike, or a search for
// com1 could miss COM1.
std::size_t ini_detail::NoCaseHash::operator()(std::string_view s) const {
    std::size_t h = 14695981039346656037ull;  // FNV-1a over the lower-cased bytes
    for (const char c : s) {
        h = (h ^ static_cast<unsigned char>(AsciiLower(c))) * 1099511628211ull;
    }
    return h;
}

bool ini_detail::NoCaseEqual::operator()(std::string_view a, std::string_view b) const {
    return EqualNoAsciiCase(a, b);
}

IniFile::IniFile() : text_(std::make_shared<const std::string>()) {}

IniFile IniFile::FromText(std::string text) {
    IniFile ini;
    std::optional<std::string> utf8 = Utf8FromUtf16(text);
    // The text goes behind the pointer before a view is taken. Moving or copying an IniFile then
    // leaves the characters in place, while a plain std::string member may hold a short text
    // inside itself and would leave the views dangling.
    ini.text_ = std::make_shared<const std::string>(utf8 ? std::move(*utf8) : std::move(text));
    ini.Parse();
    return ini;
}

IniFile IniFile::Read(const std::filesystem::path& path) {
    std::string error;
    std::optional<std::string> text = ReadWholeFile(path, error);
    // A failed read is parsed as empty text. The reason is stored afterwards because FromText
    // builds a fresh object.
    IniFile ini = FromText(text ? std::move(*text) : std::string());
    ini.readError_ = std::move(error);
    return ini;
}

void IniFile::Parse() {
    std::string_view rest = *text_;
    if (rest.starts_with("\xEF\xBB\xBF")) {
        rest.remove_prefix(3);  // UTF-8 byte order mark
    }
    entries_.reserve(rest.size() / 16);  // about one key per 16 bytes in a typical file
    // A line ends at CR or LF, so CR LF, LF and CR files all read alike.
    std::size_t start = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '\n' || rest[i] == '\r') {
            // CR LF yields an extra empty line between its two characters, which ParseLine drops.
            ParseLine(rest.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last line may lack a line end. CloseSection must follow, since no later header comes to
    // set the end of the last section.
    ParseLine(rest.substr(start));
    CloseSection();
}

void IniFile::ParseLine(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() == ';') {
        return;
    }
    if (line.front() == '[') {
        // The last ']' ends the name, so "[a]b] x" names section a]b and the rest is ignored.
        // Without a ']' the line falls through and may be read as a key.
        const std::size_t close = line.rfind(']');
        if (close != std::string_view::npos) {
            // Close before adding: CloseSection works on sections_.back(). It also leaves
            // sectionOpen_ false, which is what drops the keys under a repeated header.
            CloseSection();
            const std::string_view name = line.substr(1, close - 1);
            // A repeated section is never looked at: its keys are dropped.
            if (sectionIndex_.emplace(name, sections_.size()).second) {
                sections_.push_back(SectionRange{name, entries_.size(), entries_.size(), nullptr});
                sectionOpen_ = true;
            }
            return;
        }
    }
    // The first '=' divides the line: a=b=c gives key a and value b=c.
    const std::size_t equals = line.find('=');
    if (!sectionOpen_ || equals == std::string_view::npos) {
        return;  // before the first section, in a repeated one, or no key at all
    }
    const std::string_view key = Trim(line.substr(0, equals));
    if (key.empty()) {
        return;
    }
    // Blanks go before quotes, so blanks inside the quotes survive. The length limit is applied
    // last and does not count the quotes.
    const std::string_view value = StripQuotes(Trim(line.substr(equals + 1)));
    entries_.push_back(ini_detail::Entry{key, Utf8Prefix(value, kMaxValueChars)});
}

// Ends the section being read: its range, and an index of first occurrences when it is large.
void IniFile::CloseSection() {
    constexpr std::size_t kSearchedInOrder = 32;
    if (!sectionOpen_) {
        return;
    }
    sectionOpen_ = false;
    SectionRange& section = sections_.back();
    section.end = entries_.size();
    if (section.end - section.begin > kSearchedInOrder) {
        auto index = std::make_shared<ini_detail::NoCaseIndex>();
        for (std::size_t i = section.begin; i < section.end; ++i) {
            // emplace leaves an existing key alone, so the first occurrence wins, as in the search
            // in order. Positions count from the section's begin, because IniSection knows only
            // its own entries: entry 40 of a section beginning at 35 is stored as 5.
            index->emplace(entries_[i].key, i - section.begin);
        }
        section.index = std::move(index);
    }
}

// A default-made IniSection has no index and two null pointers, so the loop ends at once and
// nothing is returned.
std::optional<std::string_view> IniSection::Value(std::string_view key) const {
    if (index_ != nullptr) {
        const auto e = index_->find(key);
        if (e == index_->end()) {
            return std::nullopt;
        }
        return begin_[e->second].value;
    }
    for (const ini_detail::Entry* e = begin_; e != end_; ++e) {
        if (ini_detail::NoCaseEqual{}(e->key, key)) {
            return e->value;
        }
    }
    return std::nullopt;
}

int32_t IniSection::ReadInteger(std::string_view key, int32_t Default) const {
    const std::optional<std::string_view> text = Value(key);
    if (!text) {
        return Default;
    }
    return ParseInteger(*text).value_or(Default);
}

// A text that does not convert falls back to Default, so the outcome for such a text depends on
// the caller.
bool IniSection::ReadBool(std::string_view key, bool Default) const {
    return ReadInteger(key, Default ? 1 : 0) != 0;
}

std::string IniSection::ReadString(std::string_view key, std::string_view Default) const {
    return std::string(Value(key).value_or(Default));
}

// The result borrows pointers into entries_ and the index held by sections_, so it must not
// outlive this object.
IniSection IniFile::Section(std::string_view name) const {
    const auto s = sectionIndex_.find(name);
    if (s == sectionIndex_.end()) {
        return IniSection();
    }
    const SectionRange& range = sections_[s->second];
    const ini_detail::Entry* base = entries_.data();
    return IniSection(base + range.begin, base + range.end, range.index.get());
}

std::optional<std::string_view> IniFile::Value(std::string_view section,
                                               std::string_view key) const {
    return Section(section).Value(key);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                             int32_t Default) const {
    return Section(section).ReadInteger(key, Default);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool Default) const {
    return Section(section).ReadBool(key, Default);
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view Default) const {
    return Section(section).ReadString(key, Default);
}

std::vector<std::string_view> IniFile::SectionNames() const {
    std::vector<std::string_view> names;
    names.reserve(sections_.size());
    for (const SectionRange& section : sections_) {
        names.push_back(section.name);
    }
    return names;
}

std::optional<int32_t> ParseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::optional<uint64_t> magnitude;
    if (text.starts_with('$') || text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(text.front() == '$' ? 1 : 2);
        magnitude = ParseMagnitude(text, 16, std::numeric_limits<uint32_t>::max());
        if (magnitude) {
            // The digits give the 32-bit pattern: $FFFFFFFF is -1.
            magnitude = static_cast<uint32_t>(*magnitude);
        }
    } else {
        // The negative side reaches one further: -2147483648 is accepted, 2147483648 is not.
        const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
        magnitude = ParseMagnitude(text, 10, limit);
    }
    if (!magnitude) {
        return std::nullopt;
    }
    // Negating as unsigned wraps instead of overflowing: for -2147483648 the pattern 80000000 hex
    // stays the same and converts to the lowest int32_t. The sign also applies to hexadecimal, so
    // -$10 is -16.
    const uint32_t bits = static_cast<uint32_t>(*magnitude);
    return static_cast<int32_t>(negative ? 0u - bits : bits);
}

// Keys are asked for by name, so COM0, COM01 and COM257 are never seen.
PortDeviceMap ReadPortDevices(const IniFile& ini) {
    PortDeviceMap devices;
    const IniSection ports = ini.Section("ports");
    for (int32_t n = 1; n <= kHighestPortNumber; ++n) {
        const std::optional<std::string_view> path = ports.Value("COM" + std::to_string(n));
        if (path && !path->empty()) {
            devices.emplace(n, std::string(*path));
        }
    }
    return devices;
}

std::map<int32_t, int32_t> ReadPortPauses(const IniFile& ini) {
    std::map<int32_t, int32_t> pauses;
    const IniSection ports = ini.Section("ports");
    for (int32_t n = 1; n <= kHighestPortNumber; ++n) {
        const std::optional<std::string_view> text =
            ports.Value("COM" + std::to_string(n) + "Pause");
        const std::optional<int32_t> ms = text ? ParseInteger(*text) : std::nullopt;
        // Zero is kept as an entry, unlike a missing key, which leaves the port out of the map.
        if (ms && *ms >= 0) {
            pauses.emplace(n, *ms);
        }
    }
    return pauses;
}

std::set<int32_t> ReadPortsWithoutOffline(const IniFile& ini) {
    std::set<int32_t> ports;
    const IniSection section = ini.Section("ports");
    for (int32_t n = 1; n <= kHighestPortNumber; ++n) {
        // With true as default, an empty or unconvertible value leaves the port out of the set;
        // only a value that converts to 0 puts it in.
        if (section.Value("COM" + std::to_string(n) + "Offline") &&
            !section.ReadBool("COM" + std::to_string(n) + "Offline", true)) {
            ports.insert(n);
        }
    }
    return ports;
}

}  // namespace velkaro
