// readdata.ini as the classic private-profile functions read it: section and key names match
// without regard to case (letters A to Z), the first matching section and the first matching
// key in it win, a value is trimmed of surrounding blanks and loses one pair of enclosing
// matching quotes, and at most kMaxValueChars characters of it are seen. Lines starting with
// ';' are comments; a line without '=' defines nothing. Nothing is ever written back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "main/engine/SerialPort.h"

namespace velkaro {

// A value is read through a buffer of 2048 characters, the last one being its terminator.
inline constexpr std::size_t kMaxValueChars = 2047;

namespace ini_detail {

struct NoCaseHash {
    std::size_t operator()(std::string_view s) const;
};
struct NoCaseEqual {
    bool operator()(std::string_view a, std::string_view b) const;
};
// Name -> position, first occurrence kept.
using NoCaseIndex = std::unordered_map<std::string_view, std::size_t, NoCaseHash, NoCaseEqual>;

struct Entry {
    std::string_view key;
    std::string_view value;
};

}  // namespace ini_detail

// One section of an IniFile, found once and read many times; valid while its file lives.
class IniSection {
  public:
    IniSection() = default;  // a missing section: every reading gives its default

    bool Exists() const { return exists_; }

    // The value as read, or nothing when the key (or the section) is missing.
    std::optional<std::string_view> Value(std::string_view key) const;
    // Decimal or hexadecimal ("$", "0x", "0X") signed 32-bit integer; a missing key, an empty
    // value or a text that does not convert gives Default.
    int32_t ReadInteger(std::string_view key, int32_t Default) const;
    // Read as an integer with default 0 (or 1): any nonzero integer is true, so "True" is false.
    bool ReadBool(std::string_view key, bool Default = false) const;
    // A missing key gives Default; a present key with an empty value gives "".
    std::string ReadString(std::string_view key, std::string_view Default) const;

  private:
    friend class IniFile;
    IniSection(const ini_detail::Entry* begin, const ini_detail::Entry* end,
               const ini_detail::NoCaseIndex* index)
        : exists_(true), begin_(begin), end_(end), index_(index) {}

    bool exists_ = false;
    const ini_detail::Entry* begin_ = nullptr;
    const ini_detail::Entry* end_ = nullptr;
    const ini_detail::NoCaseIndex* index_ = nullptr;  // positions from begin_; large sections
};

class IniFile {
  public:
    IniFile();  // no sections: every reading gives its default

    static IniFile FromText(std::string text);
    // A missing file reads as an empty one. So does a file that exists but cannot be read;
    // ReadError() then tells why.
    static IniFile Read(const std::filesystem::path& path);
    const std::string& ReadError() const { return readError_; }

    // The first section of that name; an empty one when there is none.
    IniSection Section(std::string_view name) const;

    // The readings of IniSection, by section name.
    std::optional<std::string_view> Value(std::string_view section, std::string_view key) const;
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t Default) const;
    bool ReadBool(std::string_view section, std::string_view key, bool Default = false) const;
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view Default) const;

    // The section names, each spelled as at its first appearance, in file order.
    std::vector<std::string_view> SectionNames() const;

  private:
    // A section's entries are contiguous in entries_, in file order. A section with many keys
    // also gets an index of its first occurrences; a small one is searched in order.
    struct SectionRange {
        std::string_view name;
        std::size_t begin = 0;
        std::size_t end = 0;
        std::shared_ptr<const ini_detail::NoCaseIndex> index;
    };

    void Parse();
    void ParseLine(std::string_view line);
    void CloseSection();

    // The views below point into this text, which neither moves nor changes.
    std::shared_ptr<const std::string> text_;
    std::string readError_;
    std::vector<ini_detail::Entry> entries_;
    std::vector<SectionRange> sections_;
    ini_detail::NoCaseIndex sectionIndex_;
    bool sectionOpen_ = false;  // the last of sections_ is still being read
};

// The integer conversion of ReadInteger: an optional sign, then decimal digits, or "$", "0x"
// or "0X" and hexadecimal digits. Decimal values must lie in the signed 32-bit range;
// hexadecimal ones may reach FFFFFFFF and are taken as the 32-bit pattern. Nothing may follow.
std::optional<int32_t> ParseInteger(std::string_view text);

// Section [ports]: key COMn (n from 1 to 256) names the device of port n. An empty value
// leaves the port on its default device.
PortDeviceMap ReadPortDevices(const IniFile& ini);

// Section [ports]: key COMnPause holds the milliseconds the port waits before each request.
// Values that are not integers or are negative are ignored.
std::map<int32_t, int32_t> ReadPortPauses(const IniFile& ini);

// Section [ports]: key COMnOffline = 0 keeps port n from taking a slave that does not answer
// offline (every request of it then goes out in every pass). Without the key, or with any
// other value, the port does.
std::set<int32_t> ReadPortsWithoutOffline(const IniFile& ini);

}  // namespace velkaro
