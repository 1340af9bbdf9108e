// readdata.ini as the classic private-profile functions read it: section and key names match
// without regard to case (letters A to Z), the first matching section and the first matching
// key in it win, a value is trimmed of surrounding blanks and loses one pair of enclosing
// matching quotes, and at most kMaxValueChars characters of it are seen. Lines starting with
// ';' are comments; a line without '=' defines nothing. Nothing is ever written back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
// Key -> value, first occurrence kept.
using KeyIndex = std::unordered_map<std::string_view, std::string_view, NoCaseHash, NoCaseEqual>;

struct Entry {
    std::string_view key;
    std::string_view value;
};

// The next key line of a section's lines: rest loses everything up to and with it. Nothing when
// no key line is left.
std::optional<Entry> NextEntry(std::string_view& rest);

}  // namespace ini_detail

// One section of an IniFile, found once and read many times; valid while its file lives. Its
// lines are read where they stand in the file's text whenever a key is looked for; only a
// large section has an index.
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

    // visit(key, value) for every key of the section in file order, a key given twice as often
    // (the first one is what Value finds), until visit returns false.
    template <typename Visit>
    void ForEachKey(Visit visit) const {
        std::string_view rest = lines_;
        while (const std::optional<ini_detail::Entry> entry = ini_detail::NextEntry(rest)) {
            if (!visit(entry->key, entry->value)) {
                return;
            }
        }
    }

  private:
    friend class IniFile;
    IniSection(std::string_view lines, const ini_detail::KeyIndex* index)
        : exists_(true), lines_(lines), index_(index) {}

    bool exists_ = false;
    std::string_view lines_;  // the lines after its header, up to the next header
    const ini_detail::KeyIndex* index_ = nullptr;  // large sections only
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
    // A file of these sections alone (the first of each name, those there are), read as here,
    // their lines copied: it lives on after this file, whose text may be large, has gone.
    IniFile SectionsAlone(std::initializer_list<std::string_view> names) const;

    // The readings of IniSection, by section name.
    std::optional<std::string_view> Value(std::string_view section, std::string_view key) const;
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t Default) const;
    bool ReadBool(std::string_view section, std::string_view key, bool Default = false) const;
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view Default) const;

    // The section names, each spelled as at its first appearance, in file order.
    std::vector<std::string_view> SectionNames() const;
    // The sections by their place in file order, from 0 to SectionCount() - 1.
    std::size_t SectionCount() const { return sections_.size(); }
    std::string_view SectionName(std::size_t i) const { return sections_[i].name; }
    IniSection SectionAt(std::size_t i) const {
        return IniSection(sections_[i].lines, sections_[i].index.get());
    }

  private:
    // A section's lines, as they stand in the text. A section with many keys also gets an
    // index of their first occurrences; a small one is searched in order.
    struct SectionRange {
        std::string_view name;
        std::string_view lines;
        std::shared_ptr<const ini_detail::KeyIndex> index;
    };

    static IniFile FromOwnedText(std::shared_ptr<const void> owner, std::string_view text);
    void Parse();
    void OpenSection(std::string_view name, const char* lines, std::size_t hash);
    void CloseSection(const char* linesEnd);
    // The place of the section of that name in sections_, or nothing.
    std::optional<std::size_t> FindSection(std::string_view name) const;
    // Adds the section to the index of names, by the hash of its name; false when one of that
    // name is there already.
    bool IndexSection(std::size_t place, std::size_t hash);

    // The views below point into text_, which neither moves nor changes while owner_ lives.
    std::shared_ptr<const void> owner_;
    std::string_view text_;
    std::string readError_;
    std::vector<SectionRange> sections_;
    // Open addressing by the names' case-blind hash: the upper half of the hash and the place
    // in sections_ + 1, or 0 for a free slot; made for the sections the file has, at most half
    // of the slots are taken.
    std::vector<uint64_t> slots_;
    bool sectionOpen_ = false;  // the last of sections_ is still being read
};

// The integer conversion of ReadInteger: an optional sign, then decimal digits, or "$", "0x"
// or "0X" and hexadecimal digits. Decimal values must lie in the signed 32-bit range;
// hexadecimal ones may reach FFFFFFFF and are taken as the 32-bit pattern. Nothing may follow.
std::optional<int32_t> ParseInteger(std::string_view text);

}  // namespace velkaro
