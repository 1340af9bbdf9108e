/*
 * Checks the reading of INI text from raw bytes to typed values: finding a key by section and
 * name, converting it to an integer or a boolean, and collecting the port settings built on such
 * lookups. Texts are parsed from memory with IniFile::FromText, while the tests of IniFile::Read
 * write a file to a temporary directory first and look at ReadError as well. Very long texts and
 * texts with thousands of sections must give the same answers as small ones. Utf8Prefix, which
 * cuts text by characters, is tested at the end.
 */
#include "base/IniFile.h"
#include "core/PortsSection.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "base/Utf8.h"
#include "tests/support/CaseName.h"
#include "tests/support/TempDir.h"

namespace velkaro {
namespace {

struct ValueCase {
    const char* what;
    // A std::string and not a C string, since the UTF-16 cases and one of the others contain NUL
    // bytes.
    std::string text;
    const char* section;
    const char* key;
    // nullopt means that the key must not be found, which is not the same as empty: "k=" is found
    // with the value "".
    std::optional<std::string> expected;
};

class IniValue : public testing::TestWithParam<ValueCase> {};

// The bytes of a file saved as UTF-16, with its byte order mark unless told otherwise.
std::string Utf16(std::u16string_view units, bool bigEndian, bool mark = true) {
    std::string bytes;
    // Shifting makes the bytes independent of the machine's own byte order: 'k' is 0x006B and
    // gives 00 6B in big-endian and 6B 00 in little-endian form.
    const auto put = [&](char16_t u) {
        const char high = static_cast<char>(u >> 8);
        const char low = static_cast<char>(u & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    };
    if (mark) {
        // The mark goes through put like every other unit, so it comes out as FE FF or FF FE to
        // match the order of the text.
        put(0xFEFF);
    }
    for (const char16_t u : units) {
        put(u);
    }
    return bytes;
}

TEST_P(IniValue, IsSeenAsTheProfileReaderSeesIt) {
    const ValueCase& c = GetParam();
    // The value below is a view, so the IniFile it comes from stays in a variable until the
    // comparison is done.
    const IniFile ini = IniFile::FromText(c.text);
    const std::optional<std::string_view> value = ini.Value(c.section, c.key);
    // Ends the test if only one side has a value, because the comparison below dereferences both.
    ASSERT_EQ(value.has_value(), c.expected.has_value()) << c.what;
    if (value) {
        EXPECT_EQ(*value, *c.expected) << c.what;
    }
}

// Names match in any letter case and the first one counts; a repeated section is dropped whole,
// not merged, so its new key j is not found. Blanks around a value go before one matching pair of
// quotes does, which is why blanks inside quotes stay. The limit of 2047 counts characters, not
// bytes: 2046 x's and a two-byte é are 2048 bytes and remain whole. The NUL case gives its length,
// 10, since the string would otherwise end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    ReadingRules, IniValue,
    testing::Values(
        ValueCase{"plain key", "[common]\ncount=5\n", "common", "count", "5"},
        ValueCase{"UTF-16 little-endian with its mark", Utf16(u"[s]\r\nk=Z\u00e4hler\r\n", false),
                  "s", "k", "Z\xC3\xA4hler"},
        ValueCase{"UTF-16 big-endian with its mark", Utf16(u"[s]\nk=\u20ac 5\n", true), "s", "k",
                  "\xE2\x82\xAC 5"},
        ValueCase{"UTF-16 character beyond the basic plane", Utf16(u"[s]\nk=\U0001F600\n", false),
                  "s", "k", "\xF0\x9F\x98\x80"},
        ValueCase{"UTF-16 lone surrogate",
                  Utf16(u"[s]\nk=a\xD800"
                        u"b\n",
                        false),
                  "s", "k",
                  "a\xEF\xBF\xBD"
                  "b"},
        ValueCase{"UTF-16 odd last byte", Utf16(u"[s]\nk=x", false) + "\x41", "s", "k",
                  "x\xEF\xBF\xBD"},
        ValueCase{"UTF-16 without a mark is read as bytes", Utf16(u"[s]\nk=1\n", false, false), "s",
                  "k", std::nullopt},
        ValueCase{"section and key in other case", "[Common]\nCOUNT=5\n", "cOMMON", "Count", "5"},
        ValueCase{"first key wins", "[s]\nk=1\nK=2\n", "s", "k", "1"},
        ValueCase{"first section wins", "[s]\nk=1\n[S]\nk=2\n", "s", "k", "1"},
        ValueCase{"keys of a repeated section are not seen", "[s]\nk=1\n[S]\nj=3\n", "s", "j",
                  std::nullopt},
        ValueCase{"blanks around key and value", "[s]\n  k \t=   a b  \t\n", "s", "k", "a b"},
        ValueCase{"double quotes", "[s]\nk=\"x y\"\n", "s", "k", "x y"},
        ValueCase{"single quotes", "[s]\nk='x'\n", "s", "k", "x"},
        ValueCase{"blanks inside quotes stay", "[s]\nk=\" padded \"\n", "s", "k", " padded "},
        ValueCase{"one pair of quotes only", "[s]\nk=\"\"a\"\"\n", "s", "k", "\"a\""},
        ValueCase{"quotes that do not match", "[s]\nk=\"x'\n", "s", "k", "\"x'"},
        ValueCase{"a lone quote", "[s]\nk=\"\n", "s", "k", "\""},
        ValueCase{"empty quotes", "[s]\nk=\"\"\n", "s", "k", ""},
        ValueCase{"empty value", "[s]\nk=\n", "s", "k", ""},
        ValueCase{"missing key", "[s]\nk=1\n", "s", "j", std::nullopt},
        ValueCase{"missing section", "[s]\nk=1\n", "t", "k", std::nullopt},
        ValueCase{"comment line", "[s]\n;k=1\n", "s", "k", std::nullopt},
        ValueCase{"no inline comments", "[s]\nk=1 ; one\n", "s", "k", "1 ; one"},
        ValueCase{"equals sign in the value", "[s]\nk=a=b\n", "s", "k", "a=b"},
        ValueCase{"line without equals sign", "[s]\nk\n", "s", "k", std::nullopt},
        ValueCase{"key before every section", "k=1\n[s]\n", "s", "k", std::nullopt},
        ValueCase{"CR LF line ends", "[s]\r\nk=1\r\nj=2\r\n", "s", "j", "2"},
        ValueCase{"CR line ends", "[s]\rk=1\rj=2\r", "s", "j", "2"},
        ValueCase{"mixed line ends", "[s]\r\nk=1\nj=2\rl=\"3\"\r\n", "s", "l", "3"},
        ValueCase{"a NUL byte stays in the value", std::string("[s]\nk=a\0b\n", 10), "s", "k",
                  std::string("a\0b", 3)},
        ValueCase{"a 1 MB line leaves the next one alone",
                  "[s]\nk=" + std::string(1 << 20, 'x') + "\nj=after\n", "s", "j", "after"},
        ValueCase{"a 1 MB value is cut to 2047 characters",
                  "[s]\nk=" + std::string(1 << 20, 'x') + "\n", "s", "k", std::string(2047, 'x')},
        ValueCase{"no line end at the end", "[s]\nk=1", "s", "k", "1"},
        ValueCase{"byte order mark", "\xEF\xBB\xBF[s]\nk=1\n", "s", "k", "1"},
        ValueCase{"a byte order mark is skipped only at the start", "[s]\nk=1\n\xEF\xBB\xBFj=2\n",
                  "s", "j", std::nullopt},
        ValueCase{"indented header", "  [s]  \nk=1\n", "s", "k", "1"},
        ValueCase{"UTF-8 value", "[s]\nk=Grüße\n", "s", "k", "Grüße"},
        ValueCase{"2047 characters are seen", "[s]\nk=" + std::string(3000, 'x') + "\n", "s", "k",
                  std::string(2047, 'x')},
        ValueCase{"the cut keeps a multi-byte character whole",
                  "[s]\nk=" + std::string(2046, 'x') + "\xC3\xA9yz\n", "s", "k",
                  std::string(2046, 'x') + "\xC3\xA9"},
        ValueCase{"quotes are removed before the cut",
                  "[s]\nk=\"" + std::string(2047, 'x') + "\"\n", "s", "k", std::string(2047, 'x')}),
    test::CaseName());

struct IntegerCase {
    const char* text;
    std::optional<int32_t> expected;
};

class IntegerText : public testing::TestWithParam<IntegerCase> {};

// The text is streamed into the failure message because these cases carry no description of their
// own.
TEST_P(IntegerText, ConvertsStrictly) {
    EXPECT_EQ(ParseInteger(GetParam().text), GetParam().expected) << GetParam().text;
}

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Decimal text must fit int32_t, but hexadecimal text may fill all 32 bits and is taken as two's
// complement: 2147483648 is refused while $FFFFFFFF gives -1. '$' and "0x" mean the same and may
// follow a sign, so "-$10" is -16. The whole text must be a number: "12abc" gives nothing, not 12.
INSTANTIATE_TEST_SUITE_P(
    Integers, IntegerText,
    testing::Values(
        IntegerCase{"0", 0}, IntegerCase{"42", 42}, IntegerCase{"-17", -17}, IntegerCase{"+5", 5},
        IntegerCase{"007", 7}, IntegerCase{"$10", 16}, IntegerCase{"0x10", 16},
        IntegerCase{"0X1f", 31}, IntegerCase{"-$10", -16}, IntegerCase{"$FFFFFFFF", -1},
        IntegerCase{"0x7FFFFFFF", kMax}, IntegerCase{"2147483647", kMax},
        IntegerCase{"-2147483648", kMin}, IntegerCase{"2147483648", std::nullopt},
        IntegerCase{"-2147483649", std::nullopt}, IntegerCase{"0x100000000", std::nullopt},
        IntegerCase{"99999999999999999999", std::nullopt}, IntegerCase{"12abc", std::nullopt},
        IntegerCase{"abc", std::nullopt}, IntegerCase{"", std::nullopt},
        IntegerCase{"-", std::nullopt}, IntegerCase{"1 2", std::nullopt},
        IntegerCase{"0x", std::nullopt}, IntegerCase{"$", std::nullopt},
        IntegerCase{"0xg", std::nullopt}, IntegerCase{"1.5", std::nullopt},
        IntegerCase{"True", std::nullopt}, IntegerCase{"x10", std::nullopt}));

// A missing key, an empty value and a text that is no integer all give the default, so a caller
// cannot tell them apart by the result.
TEST(IniReadings, IntegerFallsBackToItsDefault) {
    const IniFile ini = IniFile::FromText("[s]\nempty=\nbad=abc\nhex=0x10\n");
    EXPECT_EQ(ini.ReadInteger("s", "missing", 7), 7);
    EXPECT_EQ(ini.ReadInteger("s", "empty", 7), 7);
    EXPECT_EQ(ini.ReadInteger("s", "bad", 7), 7);
    EXPECT_EQ(ini.ReadInteger("s", "hex", 7), 16);
}

// The value is read as an integer first, so the word "True" does not convert and counts as false,
// as an empty or missing value does.
TEST(IniReadings, BooleanIsAnyNonzeroInteger) {
    const IniFile ini =
        IniFile::FromText("[s]\none=1\ntwo=2\nminus=-1\nhex=0x1\nzero=0\ntrue=True\nempty=\n");
    EXPECT_TRUE(ini.ReadBool("s", "one"));
    EXPECT_TRUE(ini.ReadBool("s", "two"));
    EXPECT_TRUE(ini.ReadBool("s", "minus"));
    EXPECT_TRUE(ini.ReadBool("s", "hex"));
    EXPECT_FALSE(ini.ReadBool("s", "zero"));
    EXPECT_FALSE(ini.ReadBool("s", "true"));
    EXPECT_FALSE(ini.ReadBool("s", "empty"));
    EXPECT_FALSE(ini.ReadBool("s", "missing"));
}

// An empty text is a valid string, so here, unlike with ReadInteger, the default does not replace
// it.
TEST(IniReadings, StringDefaultOnlyWhenTheKeyIsMissing) {
    const IniFile ini = IniFile::FromText("[s]\nempty=\n");
    EXPECT_EQ(ini.ReadString("s", "missing", "def"), "def");
    EXPECT_EQ(ini.ReadString("s", "empty", "def"), "");
}

// A section with many keys is looked up through an index; the rules stay the same.
TEST(IniReadings, LargeSectionKeepsTheRules) {
    std::string text = "[big]\n";
    for (int k = 0; k < 100; ++k) {
        text += "Key" + std::to_string(k) + "=" + std::to_string(k) + "\n";
    }
    // The first line repeats Key7 in other letters: an index that let later entries overwrite
    // earlier ones would answer "again". The same key in [next] shows that a lookup stays within
    // its section.
    text += "KEY7=again\n[next]\nKey7=other\n";
    const IniFile ini = IniFile::FromText(text);
    EXPECT_EQ(ini.Value("BIG", "key7"), "7");
    EXPECT_EQ(ini.Value("big", "Key99"), "99");
    EXPECT_EQ(ini.Value("big", "Key100"), std::nullopt);
    EXPECT_EQ(ini.Value("next", "key7"), "other");
}

// Only a line whose first character after blanks is '[' and that has a ']' starts a section.
TEST(IniReadings, HeadersAreLinesThatBeginWithABracket) {
    // The text mixes real headers with near misses: "k=[x]" has its bracket in the value, "[t]
    // trailing" is a header in spite of its tail, and [v] stands between two bare CRs.
    const IniFile ini =
        IniFile::FromText("[s]\nk=[x]\n \t[t] trailing\nk=2\n[u\nj=3\nk=[4]\r[v]\rk=5");
    EXPECT_EQ(ini.Value("s", "k"), "[x]");
    // Since "[u" opens no section, "k=[4]" belongs to [t] too and loses to the earlier "k=2".
    EXPECT_EQ(ini.Value("t", "k"), "2");
    EXPECT_EQ(ini.Value("t", "j"), "3");  // "[u" has no ']': a line without a key in [t]
    EXPECT_EQ(ini.Value("u", "j"), std::nullopt);
    EXPECT_EQ(ini.Value("v", "k"), "5");
    EXPECT_EQ(ini.SectionNames(), (std::vector<std::string_view>{"s", "t", "v"}));
}

// Thousands of short sections: every one is found by its name, and a repeated one is not.
TEST(IniReadings, ManySectionsAreEachFoundByName) {
    std::string text;
    for (int n = 0; n < 5000; ++n) {
        text += "[S" + std::to_string(n) + "]\nk=" + std::to_string(n) + "\n";
    }
    // This repeats [S17] in lower case, so the count stays at 5000 and the value of s17 stays
    // "17".
    text += "[s17]\nk=again\n";
    const IniFile ini = IniFile::FromText(text);
    ASSERT_EQ(ini.SectionCount(), 5000u);
    for (int n = 0; n < 5000; ++n) {
        // Section and key are both asked for in the other letter case than the text has.
        ASSERT_EQ(ini.Value("s" + std::to_string(n), "K"), std::to_string(n));
    }
    EXPECT_EQ(ini.Value("S5000", "k"), std::nullopt);
}

// A text of several megabytes, read from its file too: every form of header is found as in a
// small text, in file order, and a name repeated far from its first section is still dropped.
TEST(IniReadings, ALargeTextReadsAsASmallOne) {
    std::string text;
    std::vector<std::string> names;
    // The text grows to 4.5 MB. The names vector gets just the headers that must be found, in file
    // order, and each is one letter followed by the number that its section stores under k; the
    // checks below rely on that.
    for (int n = 0; text.size() < (9u << 20) / 2; ++n) {
        const std::string id = std::to_string(n);
        switch (n % 5) {
            case 0:
                text += "[S" + id + "]\nk=" + id + "\nv=[not a header]\n";
                names.push_back("S" + id);
                break;
            case 1:  // blanks before, a tail after, and CR LF
                text += " \t[T" + id + "] tail\r\nk=" + id + "\r\n";
                names.push_back("T" + id);
                break;
            case 2:  // no header: its key is the section's before
                text += "[u" + id + "\nj" + id + "=" + id + "\n";
                break;
            case 3:  // CR alone
                // The comment line has n % 97 semicolons, from none to 96, so the distance between
                // headers keeps changing.
                text += "[V" + id + "]\rk=" + id + "\r" + std::string(n % 97, ';') + "\r";
                names.push_back("V" + id);
                break;
            default:  // a name seen long before, in other letters: dropped with its keys
                // The integer division comes first: n = 2004 gives 2 * 5, and [s10] repeats the
                // [S10] written at n = 10. The result is a multiple of 5 no greater than n, so it
                // names a section that case 0 has already written.
                text += "[s" + std::to_string(n / 1000 * 5) + "]\nk=again\n";
        }
    }
    const IniFile ini = IniFile::FromText(text);
    // The sizes are compared first so that the indexes in the loop are valid for both lists.
    ASSERT_EQ(ini.SectionCount(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(ini.SectionName(i), names[i]);
        // Without its letter, the name is the number stored under k. A repeat that replaced its
        // first section would show here as "again".
        ASSERT_EQ(ini.Value(names[i], "k"), names[i].substr(1));
    }
    // "[u2" is no header, so the key j2 after it falls to [T1], the section before.
    EXPECT_EQ(ini.Value("T1", "j2"), "2");
    EXPECT_EQ(ini.Value("S0", "v"), "[not a header]");
    const test::TempDir dir;
    dir.Write("readdata.ini", text);
    // The IniFile that Read returns is a temporary and its names are views. It lives to the end of
    // this statement, which includes the comparison; names kept in a variable beyond that could
    // point to freed text.
    EXPECT_EQ(IniFile::Read(dir / "readdata.ini").SectionNames(), ini.SectionNames());
}

// Repeats are recognized in any letter case, but the name comes back as first written: [ITEM1]
// adds nothing to "Item1".
TEST(IniReadings, SectionNamesKeepTheirFirstSpellingOnce) {
    const IniFile ini = IniFile::FromText("[Common]\n[Item1]\n[ITEM1]\n[item2]\n");
    EXPECT_EQ(ini.SectionNames(), (std::vector<std::string_view>{"Common", "Item1", "item2"}));
}

// The sections alone read as they did in their file, and outlive the file they came from.
TEST(IniReadings, SectionsAloneReadAsInTheirFileAndOutliveIt) {
    // Declared outside the block so that the source file is destroyed before the values are read;
    // a result that still pointed into its text would fail below.
    IniFile alone;
    {
        const IniFile ini = IniFile::FromText(
            "[common]\ncount=3\n[Ports]\r\n; a comment\r\n COM1 = \"/dev/ttyUSB0\" \r\n"
            "COM1=/dev/other\r\n[no bracket\r\nCOM2='\"x\"'\r\nCOM3=" +
            std::string(3000, 'v') +
            "\r\n[item1]\nCOM4=no\n[ports]\nCOM5=ignored\n[gateway]\nPort=1502");
        // The names match in any letter case, and one that the file lacks is passed over without
        // an error. The result has the file's spelling, "Ports" for "PORTS".
        alone = ini.SectionsAlone({"PORTS", "absent", "Gateway"});
        EXPECT_TRUE(ini.SectionsAlone({"absent"}).SectionNames().empty());
    }
    EXPECT_EQ(alone.SectionNames(), (std::vector<std::string_view>{"Ports", "gateway"}));
    EXPECT_EQ(alone.Value("ports", "com1"), "/dev/ttyUSB0");  // the first of two, unquoted
    // "[no bracket" does not end [Ports], so COM2 and COM3 after it still belong there.
    EXPECT_EQ(alone.Value("ports", "COM2"), "\"x\"");         // one pair of quotes goes
    EXPECT_EQ(alone.Value("ports", "COM3")->size(), kMaxValueChars);
    // COM4 stands in [item1], which was not asked for, and COM5 in the second [ports], which is
    // dropped as it is in a whole file.
    EXPECT_EQ(alone.Value("ports", "COM4"), std::nullopt);
    EXPECT_EQ(alone.Value("ports", "COM5"), std::nullopt);
    EXPECT_EQ(alone.Value("common", "count"), std::nullopt);
    EXPECT_EQ(alone.Value("gateway", "port"), "1502");  // the file's last line, without its end
    // A section at the end of its file without a line end, then another.
    const IniFile ini = IniFile::FromText("[b]\nk=2\n[a]\nk=1");
    // The sections are asked for in the reverse of their file order. The text of [a] has no line
    // end, so putting it directly before [b] would run "k=1" and "[b]" together into one line.
    const IniFile both = ini.SectionsAlone({"a", "b"});
    EXPECT_EQ(both.Value("a", "k"), "1");
    EXPECT_EQ(both.Value("b", "k"), "2");
}

// A file that does not exist is a normal case: there is no error text, and every lookup finds
// nothing.
TEST(IniFileRead, MissingFileIsEmptyWithoutError) {
    const test::TempDir dir;
    const IniFile ini = IniFile::Read(dir / "readdata.ini");
    EXPECT_TRUE(ini.ReadError().empty());
    EXPECT_FALSE(ini.Value("common", "count"));
}

// Something exists under the name but cannot be read as a file. The result is as empty as for a
// missing file, so ReadError is what tells the two apart.
TEST(IniFileRead, DirectoryIsEmptyAndSaysWhy) {
    const test::TempDir dir;
    std::filesystem::create_directory(dir / "readdata.ini");
    const IniFile ini = IniFile::Read(dir / "readdata.ini");
    EXPECT_FALSE(ini.ReadError().empty());
    EXPECT_TRUE(ini.SectionNames().empty());
}

TEST(IniFileRead, ReadsTheFileAndSurvivesCopies) {
    const test::TempDir dir;
    dir.Write("readdata.ini", "[s]\nk=abc\n");
    IniFile copy;
    {
        // The source of the copy is gone when the value is read, so the copy may not depend on
        // that object being alive.
        const IniFile ini = IniFile::Read(dir / "readdata.ini");
        copy = ini;
    }
    EXPECT_EQ(copy.ReadString("s", "k", ""), "abc");
}

// A large file is read into memory of its own size; its last line counts as the first does.
TEST(IniFileRead, ReadsALargeFileToItsLastLine) {
    const test::TempDir dir;
    std::string text = "[first]\nk=1\n[filler]\n";
    // Comment lines fill the file up to 1.5 MB and put the last section far from the start.
    while (text.size() < (3u << 20) / 2) {
        text += "; " + std::string(100, 'x') + "\n";
    }
    // There is no line end here, so a reader that handled only finished lines would lose this key.
    text += "[last]\nk=end";
    dir.Write("readdata.ini", text);
    const IniFile ini = IniFile::Read(dir / "readdata.ini");
    EXPECT_EQ(ini.ReadError(), "");
    EXPECT_EQ(ini.Value("first", "k"), "1");
    EXPECT_EQ(ini.Value("last", "k"), "end");
}

// The conversion must also happen on the way through a file: ö is the single unit F6 there and
// comes back as the two bytes C3 B6.
TEST(IniFileRead, ReadsAFileSavedAsUtf16LikeItsUtf8Form) {
    const test::TempDir dir;
    dir.Write("readdata.ini",
              Utf16(u"[common]\r\ncount=2\r\n[Item1]\r\nKT=P\u00f6mpel\r\n", false));
    const IniFile ini = IniFile::Read(dir / "readdata.ini");
    EXPECT_EQ(ini.ReadError(), "");
    EXPECT_EQ(ini.ReadInteger("common", "count", 0), 2);
    EXPECT_EQ(ini.ReadString("Item1", "KT", ""), "P\xC3\xB6mpel");
}

// Just three keys give an entry. COM5 has no device, COM300 is above the range that still takes
// 256, and COM07 is refused for its leading zero instead of being read as port 7.
TEST(PortsSection, MapsPortNumbersToDevices) {
    const IniFile ini = IniFile::FromText(
        "[ports]\nCOM1=/dev/ttyUSB0\ncom3 = \"/dev/serial/by-id/usb a\"\nCOM5=\n"
        "COM300=/dev/ttyX\nCOM256=/dev/ttyLast\nCOM07=/dev/ttyZero\n");
    EXPECT_EQ(ReadPortDevices(ini),
              (PortDeviceMap{
                  {1, "/dev/ttyUSB0"}, {3, "/dev/serial/by-id/usb a"}, {256, "/dev/ttyLast"}}));
}

// A pause of 0 is a setting and stays in the map, while a negative number or a text that is no
// integer leaves its port out. A caller can therefore tell "no pause" from "nothing set".
TEST(PortsSection, ReadsPausesInMilliseconds) {
    const IniFile ini = IniFile::FromText(
        "[ports]\nCOM2Pause=50\nCOM4Pause=abc\nCOM6Pause=-5\nCOM7PAUSE=0x10\nCOM8Pause=0\n");
    EXPECT_EQ(ReadPortPauses(ini), (std::map<int32_t, int32_t>{{2, 50}, {7, 16}, {8, 0}}));
}

TEST(PortsSection, ReadsTheRegisterLimitsOfSlaves) {
    // A key must fit its pattern exactly: leading zeros in either number, port 257, slaves 0 and
    // 256, and a name without its last letter give no entry. Neither does a limit below 1, so
    // COM7, whose first value is 0, is absent although 8 follows.
    const IniFile ini = IniFile::FromText(
        "[ports]\nCOM1Slave7MaxRegisters=32\ncom2slave1maxregisters=0x10\n"
        "COM3Slave1MaxRegisters=200\nCOM3Slave2MaxRegisters=125\nCOM3Slave3MaxRegisters=1\n"
        "COM4Slave1MaxRegisters=0\nCOM4Slave2MaxRegisters=-3\nCOM4Slave3MaxRegisters=abc\n"
        "COM4Slave4MaxRegisters=\nCOM5Slave07MaxRegisters=8\nCOM05Slave1MaxRegisters=8\n"
        "COM257Slave1MaxRegisters=8\nCOM6Slave0MaxRegisters=8\nCOM6Slave256MaxRegisters=8\n"
        "COM6Slave1MaxRegister=8\nCOM7Slave1MaxRegisters=0\nCOM7Slave1MaxRegisters=8\n"
        "COM8Slave255MaxRegisters=9\nCOM8Slave255MaxRegisters=3\nCOM9Slave1=8\n");
    // A value above the protocol's 125 is taken as 125; of a key given twice the first counts,
    // even one that gives no limit.
    EXPECT_EQ(
        ReadSlaveRegisterLimits(ini),
        (std::map<PortSlave, int32_t>{
            {{1, 7}, 32}, {{2, 1}, 16}, {{3, 1}, 125}, {{3, 2}, 125}, {{3, 3}, 1}, {{8, 255}, 9}}));
    // A pause key also begins with COM1 but must not be taken for a limit.
    EXPECT_TRUE(ReadSlaveRegisterLimits(IniFile::FromText("[ports]\nCOM1Pause=5\n")).empty());
}

TEST(CommonSection, ReadsTheRetryOfRefusedPointsInSecondsWithItsDefaultForNoPositiveNumber) {
    // Builds a text with this one key, so that each value is tested on its own.
    const auto retry = [](const std::string& value) {
        return ReadRefusedRetry(IniFile::FromText("[common]\nRefusedRetry=" + value + "\n"));
    };
    EXPECT_EQ(retry("5"), std::chrono::seconds(5));
    EXPECT_EQ(retry("$10"), std::chrono::seconds(16));
    // Zero and negative numbers are integers but give no usable interval, so they get the same 60
    // seconds as text that does not convert; "1.5" is not rounded.
    for (const char* value : {"", "0", "-3", "1.5", "abc"}) {
        EXPECT_EQ(retry(value), std::chrono::seconds(60)) << value;
    }
    // A text without the section gives the default as well.
    EXPECT_EQ(ReadRefusedRetry(IniFile::FromText("")), std::chrono::seconds(60));
}

struct PrefixCase {
    const char* what;
    std::string text;
    // Counts characters, not bytes: ten two-byte letters are 20 bytes.
    std::size_t chars;
    std::string expected;
};

class Utf8Cut : public testing::TestWithParam<PrefixCase> {};

TEST_P(Utf8Cut, NeverSplitsACharacter) {
    EXPECT_EQ(Utf8Prefix(GetParam().text, GetParam().chars), GetParam().expected);
}

// A byte that forms no character counts as one, so FF and 'a' together fill a cut of two. E2 82 is
// a three-byte character without its end; its bytes are counted singly, and a cut of one leaves
// E2. A text shorter than the cut comes back whole.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, Utf8Cut,
    testing::Values(PrefixCase{"ascii", "ABCDEFGHIJKLM", 10, "ABCDEFGHIJ"},
                    PrefixCase{"shorter than the cut", "abc", 10, "abc"},
                    PrefixCase{"two-byte characters", "äöüäöüäöüäöü", 10, "äöüäöüäöüä"},
                    PrefixCase{"three-byte character at the cut", "abcdefghi€x", 10, "abcdefghi€"},
                    PrefixCase{"four-byte character", "😀😀", 1, "😀"},
                    PrefixCase{"stray byte counts as one",
                               "\xFF"
                               "abc",
                               2,
                               "\xFF"
                               "a"},
                    PrefixCase{"truncated sequence counts bytewise", "\xE2\x82", 1, "\xE2"},
                    PrefixCase{"zero characters", "abc", 0, ""}),
    test::CaseName());

}  // namespace
}  // namespace velkaro
