#include "base/IniFile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/AsciiCase.h"
#include "base/Utf16Text.h"
#include "base/Utf8.h"

namespace velkaro {

namespace {

// What a character is to the reading of a line, a bit each.
enum CharClass : uint8_t {
    kOrdinary = 0,
    kBlank = 1,  // as the profile reader trims them; 0x1A is the old end-of-file mark
    kLineEnd = 2,
    kEquals = 4,
};
constexpr std::array<uint8_t, 256> kCharClass = [] {
    std::array<uint8_t, 256> classes{};
    for (const char c : {' ', '\t', '\v', '\f', '\x1a'}) {
        classes[static_cast<unsigned char>(c)] = kBlank;
    }
    classes['\n'] = classes['\r'] = kLineEnd;
    classes['='] = kEquals;
    return classes;
}();

uint8_t ClassOf(char c) {
    return kCharClass[static_cast<unsigned char>(c)];
}

bool IsBlank(char c) {
    return ClassOf(c) == kBlank;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

std::string_view StripQuotes(std::string_view s) {
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
        return s.substr(1, s.size() - 2);
    }
    return s;
}

// The value of a digit in base 10 or 16, or -1 for a character that is none.
int DigitValue(char c, int base) {
    const unsigned decimal = static_cast<unsigned>(c - '0');
    if (decimal < 10) {
        return static_cast<int>(decimal);
    }
    const unsigned letter = static_cast<unsigned>(AsciiLower(c) - 'a');
    return base == 16 && letter < 6 ? static_cast<int>(letter) + 10 : -1;
}

// Magnitude of the digits in base 10 or 16, or nothing when a character is no digit or the
// value passes limit.
std::optional<uint64_t> ParseMagnitude(std::string_view digits, int base, uint64_t limit) {
    if (digits.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : digits) {
        const int d = DigitValue(c, base);
        if (d < 0) {
            return std::nullopt;
        }
        value = value * base + d;
        if (value > limit) {
            return std::nullopt;
        }
    }
    return value;
}

// Memory for a large file's text whose pages are all made present by one call, instead of by
// a page fault for each as the text is read into it.
class TextMemory {
  public:
    explicit TextMemory(std::size_t size) : size_(size) {
        void* const memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        data_ = memory == MAP_FAILED ? nullptr : static_cast<char*>(memory);
    }
    ~TextMemory() {
        if (data_ != nullptr) {
            ::munmap(data_, size_);
        }
    }
    TextMemory(const TextMemory&) = delete;
    TextMemory& operator=(const TextMemory&) = delete;

    char* data() const { return data_; }

  private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

// Files from this size on are read into TextMemory.
constexpr std::size_t kLargeFile = std::size_t{1} << 20;

// Reads into buffer until it is full or the file ends; the bytes read, or nothing on an error.
std::optional<std::size_t> ReadInto(int fd, char* buffer, std::size_t size, std::string& error) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            error = std::strerror(errno);  // EISDIR for a directory
            return std::nullopt;
        }
    }
    return done;
}

// Appends the rest of the file to text; false on an error.
bool AppendRest(int fd, std::string& text, std::string& error) {
    constexpr std::size_t kGrowth = 65536;
    for (;;) {
        const std::size_t size = text.size();
        text.resize(size + kGrowth);
        const std::optional<std::size_t> n = ReadInto(fd, text.data() + size, kGrowth, error);
        text.resize(size + n.value_or(0));
        if (!n) {
            return false;
        }
        if (*n < kGrowth) {
            return true;
        }
    }
}

struct FileText {
    std::shared_ptr<const void> owner;
    std::string_view text;
};

// The file's text: a large file in TextMemory of the size it has, unless it grows meanwhile;
// the rest in a string.
std::optional<FileText> ReadFileText(int fd, std::string& error) {
    struct stat st {};
    const std::size_t size =
        ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    auto text = std::make_shared<std::string>();
    if (size >= kLargeFile) {
        auto memory = std::make_shared<TextMemory>(size);
        if (memory->data() != nullptr) {
            const std::optional<std::size_t> n = ReadInto(fd, memory->data(), size, error);
            if (!n) {
                return std::nullopt;
            }
            char next = 0;
            const std::optional<std::size_t> more = ReadInto(fd, &next, 1, error);
            if (!more) {
                return std::nullopt;
            }
            if (*more == 0) {
                return FileText{memory, std::string_view(memory->data(), *n)};
            }
            text->assign(memory->data(), *n);  // it has grown since: on as a string
            text->push_back(next);
        }
    } else {
        text->reserve(size);
    }
    if (!AppendRest(fd, *text, error)) {
        return std::nullopt;
    }
    return FileText{text, *text};
}

std::optional<FileText> ReadWholeFile(const std::filesystem::path& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            error = std::strerror(errno);  // a missing file is simply empty; others are said
        }
        return std::nullopt;
    }
    std::optional<FileText> text = ReadFileText(fd, error);
    ::close(fd);
    return text;
}

}  // namespace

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

IniFile::IniFile() = default;

IniFile IniFile::FromOwnedText(std::shared_ptr<const void> owner, std::string_view text) {
    IniFile ini;
    if (std::optional<std::string> utf8 = Utf8FromUtf16(text)) {
        auto converted = std::make_shared<const std::string>(std::move(*utf8));
        ini.text_ = *converted;
        ini.owner_ = std::move(converted);
    } else {
        ini.owner_ = std::move(owner);
        ini.text_ = text;
    }
    ini.Parse();
    return ini;
}

IniFile IniFile::FromText(std::string text) {
    auto owned = std::make_shared<const std::string>(std::move(text));
    const std::string_view view = *owned;
    return FromOwnedText(std::move(owned), view);
}

IniFile IniFile::Read(const std::filesystem::path& path) {
    std::string error;
    std::optional<FileText> text = ReadWholeFile(path, error);
    IniFile ini = text ? FromOwnedText(std::move(text->owner), text->text) : IniFile();
    ini.readError_ = std::move(error);
    return ini;
}

namespace {

// The end of the line that starts at begin: its CR or LF, or the end of the text.
const char* LineEnd(const char* begin, const char* end) {
    while (begin != end && ClassOf(*begin) != kLineEnd) {
        ++begin;
    }
    return begin;
}

// The name of a section header line, or nothing when the line is none.
std::optional<std::string_view> HeaderName(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() != '[') {
        return std::nullopt;
    }
    const std::size_t close = line.rfind(']');
    if (close == std::string_view::npos) {
        return std::nullopt;  // read as a key line, if it has a key
    }
    return line.substr(1, close - 1);
}

}  // namespace

// One pass over each line: the blanks before it, then its key up to '=', then its value. A
// blank line, a comment (';' first) and a line without '=' or without a key define nothing.
std::optional<ini_detail::Entry> ini_detail::NextEntry(std::string_view& rest) {
    const char* at = rest.data();
    const char* const end = at + rest.size();
    while (at != end) {
        if ((ClassOf(*at) & (kBlank | kLineEnd)) != 0) {
            ++at;  // an empty line, or the blanks before a line's first character
            continue;
        }
        const char* const keyBegin = at;
        if (*at == ';') {
            at = LineEnd(at, end);
            continue;
        }
        while (at != end && (ClassOf(*at) & (kLineEnd | kEquals)) == 0) {
            ++at;
        }
        if (at == end || *at != '=') {
            continue;  // no key on this line
        }
        const std::string_view key = Trim(std::string_view(keyBegin, at - keyBegin));
        const char* const valueBegin = at + 1;
        at = LineEnd(valueBegin, end);
        if (key.empty()) {
            continue;
        }
        const std::string_view value =
            StripQuotes(Trim(std::string_view(valueBegin, at - valueBegin)));
        rest = std::string_view(at, end - at);
        return Entry{key,
                     value.size() <= kMaxValueChars ? value : Utf8Prefix(value, kMaxValueChars)};
    }
    rest = std::string_view();
    return std::nullopt;
}

namespace {

// A section header line as found in the text, its name's hash worked out with it.
struct Header {
    std::string_view name;
    const char* lineStart;  // where the line starts: the previous section's lines end here
    const char* lines;      // the section's first line
    std::size_t hash;
};

// How many headers ahead of the one being indexed the slot of a name is fetched: a large
// file's index is larger than the caches, and its slots are then read many at a time.
constexpr std::size_t kSlotsFetchedAhead = 16;

// The headers of the text, in file order. A header is a line whose first character after
// blanks is '[', so only those characters need a look.
std::vector<Header> FindHeaders(std::string_view text) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    // Room for the headers of sections of usual size, so that little moves while they are
    // found; the room that a file of larger sections leaves unused is never touched.
    constexpr std::size_t kUsualSection = 64;  // bytes
    std::vector<Header> headers;
    headers.reserve(text.size() / kUsualSection + 1);
    for (const char* at = begin; at != end;) {
        const char* const bracket = static_cast<const char*>(std::memchr(at, '[', end - at));
        if (bracket == nullptr) {
            break;
        }
        const char* lineStart = bracket;
        while (lineStart != begin && IsBlank(lineStart[-1])) {
            --lineStart;
        }
        // A line ends at CR or LF, so CR LF, LF and CR files all read alike.
        const char* const lineEnd = LineEnd(bracket, end);
        const bool firstOnLine =
            lineStart == begin || lineStart[-1] == '\n' || lineStart[-1] == '\r';
        if (firstOnLine) {
            if (const auto name = HeaderName(std::string_view(bracket, lineEnd - bracket))) {
                headers.push_back({*name, lineStart, lineEnd == end ? end : lineEnd + 1,
                                   ini_detail::NoCaseHash{}(*name)});
            }
        }
        at = lineEnd;
    }
    return headers;
}

}  // namespace

// Finds the sections: only their headers are looked at here, their lines when they are read.
void IniFile::Parse() {
    std::string_view text = text_;
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);  // UTF-8 byte order mark
    }
    const std::vector<Header> headers = FindHeaders(text);
    sections_.reserve(headers.size());
    slots_.assign(std::bit_ceil(2 * headers.size() + 2), 0);  // at most half of them taken
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (i + kSlotsFetchedAhead < headers.size()) {
            __builtin_prefetch(&slots_[headers[i + kSlotsFetchedAhead].hash & mask]);
        }
        CloseSection(headers[i].lineStart);
        OpenSection(headers[i].name, headers[i].lines, headers[i].hash);
    }
    CloseSection(text.data() + text.size());
}

void IniFile::OpenSection(std::string_view name, const char* lines, std::size_t hash) {
    sections_.push_back(SectionRange{name, std::string_view(lines, 0), nullptr});
    // A repeated section is never looked at: its keys are dropped.
    sectionOpen_ = IndexSection(sections_.size() - 1, hash);
    if (!sectionOpen_) {
        sections_.pop_back();
    }
}

// Ends the section being read: its lines, and an index of first occurrences when it is large.
void IniFile::CloseSection(const char* linesEnd) {
    constexpr std::size_t kSearchedInOrder = 32;
    constexpr std::size_t kSmallSection = 512;  // bytes: fewer keys than kSearchedInOrder
    if (!sectionOpen_) {
        return;
    }
    sectionOpen_ = false;
    SectionRange& section = sections_.back();
    const char* const begin = section.lines.data();
    section.lines = std::string_view(begin, linesEnd - begin);
    if (section.lines.size() <= kSmallSection) {
        return;
    }
    auto index = std::make_shared<ini_detail::KeyIndex>();
    std::size_t keys = 0;
    IniSection(section.lines, nullptr).ForEachKey([&](std::string_view k, std::string_view v) {
        index->emplace(k, v);
        ++keys;
        return true;
    });
    if (keys > kSearchedInOrder) {
        section.index = std::move(index);
    }
}

namespace {

// A slot of the index of names: the upper half of the name's hash beside the section's place
// + 1, so that only a name of the same hash is compared.
uint64_t SlotOf(std::size_t hash, std::size_t place) {
    return (static_cast<uint64_t>(hash) & 0xFFFFFFFF00000000u) | (place + 1);
}

bool SameHash(uint64_t slot, std::size_t hash) {
    return ((slot ^ static_cast<uint64_t>(hash)) >> 32) == 0;
}

std::size_t PlaceOf(uint64_t slot) {
    return static_cast<std::size_t>(slot & 0xFFFFFFFFu) - 1;
}

}  // namespace

std::optional<std::size_t> IniFile::FindSection(std::string_view name) const {
    if (slots_.empty()) {
        return std::nullopt;
    }
    const std::size_t hash = ini_detail::NoCaseHash{}(name);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask; slots_[i] != 0; i = (i + 1) & mask) {
        if (SameHash(slots_[i], hash) &&
            EqualNoAsciiCase(sections_[PlaceOf(slots_[i])].name, name)) {
            return PlaceOf(slots_[i]);
        }
    }
    return std::nullopt;
}

bool IniFile::IndexSection(std::size_t place, std::size_t hash) {
    const std::string_view name = sections_[place].name;
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    for (; slots_[i] != 0; i = (i + 1) & mask) {
        if (SameHash(slots_[i], hash) &&
            EqualNoAsciiCase(sections_[PlaceOf(slots_[i])].name, name)) {
            return false;
        }
    }
    slots_[i] = SlotOf(hash, place);
    return true;
}

std::optional<std::string_view> IniSection::Value(std::string_view key) const {
    if (index_ != nullptr) {
        const auto e = index_->find(key);
        if (e == index_->end()) {
            return std::nullopt;
        }
        return e->second;
    }
    std::optional<std::string_view> found;
    ForEachKey([&](std::string_view k, std::string_view v) {
        if (ini_detail::NoCaseEqual{}(k, key)) {
            found = v;
            return false;
        }
        return true;
    });
    return found;
}

int32_t IniSection::ReadInteger(std::string_view key, int32_t Default) const {
    const std::optional<std::string_view> text = Value(key);
    if (!text) {
        return Default;
    }
    return ParseInteger(*text).value_or(Default);
}

bool IniSection::ReadBool(std::string_view key, bool Default) const {
    return ReadInteger(key, Default ? 1 : 0) != 0;
}

std::string IniSection::ReadString(std::string_view key, std::string_view Default) const {
    return std::string(Value(key).value_or(Default));
}

IniSection IniFile::Section(std::string_view name) const {
    const std::optional<std::size_t> place = FindSection(name);
    return place ? SectionAt(*place) : IniSection();
}

IniFile IniFile::SectionsAlone(std::initializer_list<std::string_view> names) const {
    std::string text;
    for (const std::string_view name : names) {
        const std::optional<std::size_t> place = FindSection(name);
        if (!place) {
            continue;
        }
        // The lines hold no header (one would have ended the section), so they read back the
        // same; the last section of a file may end without a line end.
        if (!text.empty() && text.back() != '\n' && text.back() != '\r') {
            text += '\n';
        }
        const SectionRange& section = sections_[*place];
        text += "[" + std::string(section.name) + "]\n";
        text += section.lines;
    }
    return text.empty() ? IniFile() : FromText(std::move(text));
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
        const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
        magnitude = ParseMagnitude(text, 10, limit);
    }
    if (!magnitude) {
        return std::nullopt;
    }
    const uint32_t bits = static_cast<uint32_t>(*magnitude);
    return static_cast<int32_t>(negative ? 0u - bits : bits);
}

}  // namespace velkaro
