/*
 * Checks how the text of an ini file becomes the list of points, their IDs, the load result and
 * the lines for the log. Items are taken by number from 1 to count, disabled ones are passed over,
 * and each loaded point gets the next ID. Integers that cannot be read fall back to a default, but
 * a bad Mult or Delta ends the loading at its item, with the points before it kept and no total
 * logged. Large inputs are compared with what loading item by item would give. Damaged files and
 * the line ends of different editors must still yield the items that can be read.
 */
#include "core/LoadPoints.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "base/Parallel.h"
#include "tests/support/CaseName.h"
#include "tests/support/TempDir.h"

namespace velkaro {
namespace {

// Exactly representable in binary, so the time stamps of the points can be compared with
// EXPECT_EQ.
constexpr double kStartTime = 45000.25;

struct Loaded {
    PointDatabase db;
    LoadResult result;
    std::vector<std::string> log;
};

// Takes the text as the whole file and returns database, result and log lines together, so a test
// can check all three. The fields that come with a log line are dropped.
Loaded Load(const std::string& text) {
    Loaded l;
    l.result =
        LoadPoints(IniFile::FromText(text), kStartTime, l.db,
                   [&l](const std::string& entry, const LogFields&) { l.log.push_back(entry); });
    return l;
}

// One enabled item with the given keys, as the whole file.
Loaded LoadOne(const std::string& keys) {
    // The section is still open at the end, so the given keys, each ending in a line feed, belong
    // to Item1.
    return Load("[common]\ncount=1\n[Item1]\nEnabled=1\n" + keys);
}

TEST(LoadPoints, SkipsDisabledItemsWithoutUsingAnID) {
    const Loaded l =
        Load("[common]\ncount=3\n[Item1]\nEnabled=1\n[Item2]\nEnabled=0\n[Item3]\nEnabled=1\n");
    // IDs count loaded points, not items: Item3 gets ID 2, and a point with ID n stands at index n
    // - 1.
    ASSERT_EQ(l.db.PointCount, 2);
    ASSERT_EQ(l.db.PointList.size(), 2u);
    EXPECT_EQ(l.db.PointList[0]->TagName, "Item1");
    EXPECT_EQ(l.db.PointList[0]->ID, 1u);
    EXPECT_EQ(l.db.PointList[1]->TagName, "Item3");
    EXPECT_EQ(l.db.PointList[1]->ID, 2u);
    EXPECT_EQ(l.log, std::vector<std::string>{"  Total controlled points : 2"});
}

TEST(LoadPoints, GivesEveryKeyItsDefault) {
    // Enabled is the only key here, so each value below is a default. The name comes from the
    // section, and the time stamp from the start time passed in.
    const Loaded l = LoadOne("");
    ASSERT_EQ(l.db.PointCount, 1);
    const PointRecord& p = *l.db.PointList[0];
    EXPECT_EQ(p.TagName, "Item1");
    EXPECT_EQ(p.ModbusID, 1);
    EXPECT_EQ(p.RegisterType, "4");
    EXPECT_EQ(p.RegisterKind, 4);
    EXPECT_EQ(p.Address, 1);
    EXPECT_EQ(p.Mult, 1.0);
    EXPECT_EQ(p.Delta, 0.0);
    EXPECT_EQ(p.RequestToRead, "R");
    EXPECT_EQ(p.Accuracy, 0);
    EXPECT_EQ(p.COMPort, 0);
    EXPECT_EQ(p.BaudRate, 300);
    EXPECT_EQ(p.StopBits, 2);
    EXPECT_EQ(p.DataBits, 5);
    EXPECT_EQ(p.Parity, 0);
    EXPECT_EQ(p.SWControl, 0);
    EXPECT_EQ(p.HWControl, 0);
    // Agrees with the defaults above, 300 baud, 2 stop bits, 5 data bits and no parity, as
    // EncodeLineSettings packs them.
    EXPECT_EQ(p.LineSettings, 0x0012);
    EXPECT_EQ(p.RealValue, 0);
    EXPECT_EQ(p.Value, 0.0);
    EXPECT_EQ(p.TimeStamp, kStartTime);
    EXPECT_EQ(p.MissedReply, 0);
    EXPECT_EQ(p.Quality, 0x8100);
    EXPECT_EQ(p.Planned, 0);
}

TEST(LoadPoints, ReadsEveryKeyAndEncodesTheLineSettings) {
    // Mixes the accepted notations: "$20" is hexadecimal and gives 32, and "-1,5" has a decimal
    // comma.
    const Loaded l = LoadOne(
        "KT=Boiler\nModbusID=17\nRegisterType=3\nAddress=$20\nMult=2.5\nDelta=-1,5\n"
        "RequestToRead=R\nAccuracy=2\nCOMPort=4\nBaudRate=9600\nStopBits=1\nDataBits=8\n"
        "Parity=1\nSWControl=0\nHWControl=0\n");
    ASSERT_EQ(l.db.PointCount, 1);
    const PointRecord& p = *l.db.PointList[0];
    EXPECT_EQ(p.TagName, "Boiler");
    EXPECT_EQ(p.ModbusID, 17);
    EXPECT_EQ(p.RegisterKind, 3);
    EXPECT_EQ(p.Address, 32);
    EXPECT_EQ(p.Mult, 2.5);
    EXPECT_EQ(p.Delta, -1.5);
    EXPECT_EQ(p.Accuracy, 2);
    EXPECT_EQ(p.COMPort, 4);
    EXPECT_EQ(p.BaudRate, 9600);
    EXPECT_EQ(p.Parity, 1);
    // 231 is 0x00E7, the word for 9600 baud, 1 stop bit, 8 data bits and parity 1.
    EXPECT_EQ(p.LineSettings, 231);
}

struct FieldCase {
    const char* what;
    const char* keys;
    // A pointer to member lets one table check different text fields of the record.
    std::string PointRecord::*field;
    const char* expected;
};

class LoadedText : public testing::TestWithParam<FieldCase> {};

TEST_P(LoadedText, IsCutAsTheRecordKeepsIt) {
    const FieldCase& c = GetParam();
    const Loaded l = LoadOne(c.keys);
    ASSERT_EQ(l.db.PointCount, 1) << c.what;
    EXPECT_EQ((*l.db.PointList[0]).*c.field, c.expected) << c.what;
}

// The limits are in characters, not bytes: a name keeps ten, RegisterType and RequestToRead keep
// one. "Wärmepumpe" is ten characters in eleven bytes, and "€" is one in three. Bytes that form no
// valid sequence count singly: two stray bytes leave room for eight letters, and after nine
// letters only the first byte of a broken character is kept. An empty value stays empty and does
// not become the default.
INSTANTIATE_TEST_SUITE_P(
    Texts, LoadedText,
    testing::Values(
        FieldCase{"long KT", "KT=ABCDEFGHIJKLM\n", &PointRecord::TagName, "ABCDEFGHIJ"},
        FieldCase{"multi-byte KT", "KT=Wärmepumpe Süd\n", &PointRecord::TagName, "Wärmepumpe"},
        FieldCase{"empty KT", "KT=\n", &PointRecord::TagName, ""},
        FieldCase{"RegisterType 41", "RegisterType=41\n", &PointRecord::RegisterType, "4"},
        FieldCase{"empty RegisterType", "RegisterType=\n", &PointRecord::RegisterType, ""},
        FieldCase{"multi-byte RegisterType", "RegisterType=€\n", &PointRecord::RegisterType, "€"},
        FieldCase{"RequestToRead Read", "RequestToRead=Read\n", &PointRecord::RequestToRead, "R"},
        FieldCase{"lower-case r", "RequestToRead=r\n", &PointRecord::RequestToRead, "r"},
        FieldCase{"empty RequestToRead", "RequestToRead=\n", &PointRecord::RequestToRead, ""},
        // A KT that is not UTF-8 (a file written in a single-byte code page) keeps its bytes;
        // a byte that starts no well-formed sequence is one character. Clients see U+FFFD.
        FieldCase{"Latin-1 KT",
                  "KT=W\xE4rmepumpe S\xFC"
                  "d\n",
                  &PointRecord::TagName, "W\xE4rmepumpe"},
        FieldCase{"KT of stray continuation bytes",
                  "KT=\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\n", &PointRecord::TagName,
                  "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89"},
        FieldCase{"KT with an overlong form",
                  "KT=\xC0\xAF"
                  "abcdefghij\n",
                  &PointRecord::TagName,
                  "\xC0\xAF"
                  "abcdefgh"},
        FieldCase{"KT whose last character is cut short", "KT=abcdefghi\xE2\x82\n",
                  &PointRecord::TagName, "abcdefghi\xE2"}),
    test::CaseName());

// These functions widen fields to int32_t, so that one table with one function type can check them
// all.
int32_t ModbusIDOf(const PointRecord& p) {
    return p.ModbusID;
}
int32_t KindOf(const PointRecord& p) {
    return p.RegisterKind;
}
int32_t AddressOf(const PointRecord& p) {
    return p.Address;
}

struct NumberCase {
    const char* what;
    const char* keys;
    int32_t (*field)(const PointRecord&);
    int32_t expected;
};

class LoadedNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(LoadedNumber, FollowsTheIntegerRules) {
    const NumberCase& c = GetParam();
    const Loaded l = LoadOne(c.keys);
    ASSERT_EQ(l.db.PointCount, 1) << c.what;
    EXPECT_EQ(c.field(*l.db.PointList[0]), c.expected) << c.what;
}

// ModbusID is reduced to 8 bits rather than refused: 257 gives 1 and -1 gives 255. The kind
// follows the first character of the type, so "41" is 4, and type 2 or an empty one also gives 4.
// Text that is no integer gives the default and the point still loads, unlike a bad Mult or Delta.
INSTANTIATE_TEST_SUITE_P(
    Numbers, LoadedNumber,
    testing::Values(NumberCase{"ModbusID 257 keeps its low 8 bits", "ModbusID=257\n", ModbusIDOf,
                               1},
                    NumberCase{"ModbusID 256 becomes 0", "ModbusID=256\n", ModbusIDOf, 0},
                    NumberCase{"ModbusID -1 becomes 255", "ModbusID=-1\n", ModbusIDOf, 255},
                    NumberCase{"kind of type 0", "RegisterType=0\n", KindOf, 0},
                    NumberCase{"kind of type 1", "RegisterType=1\n", KindOf, 1},
                    NumberCase{"kind of type 2", "RegisterType=2\n", KindOf, 4},
                    NumberCase{"kind of type 3", "RegisterType=3\n", KindOf, 3},
                    NumberCase{"kind of type 41", "RegisterType=41\n", KindOf, 4},
                    NumberCase{"kind of an empty type", "RegisterType=\n", KindOf, 4},
                    NumberCase{"hexadecimal address", "Address=0x10\n", AddressOf, 16},
                    NumberCase{"address that is no number", "Address=abc\n", AddressOf, 1},
                    NumberCase{"negative address", "Address=-3\n", AddressOf, -3}),
    test::CaseName());

// "True", an empty value and a missing key are no nonzero integers, so Items 2, 3 and 5 are left
// out without an error.
TEST(LoadPoints, EnabledMustBeANonzeroInteger) {
    const Loaded l = Load(
        "[common]\ncount=5\n[Item1]\nEnabled=1\n[Item2]\nEnabled=True\n[Item3]\nEnabled=\n"
        "[Item4]\nEnabled=2\n[Item5]\n");
    ASSERT_EQ(l.db.PointCount, 2);
    EXPECT_EQ(l.db.PointList[0]->TagName, "Item1");
    EXPECT_EQ(l.db.PointList[1]->TagName, "Item4");
}

TEST(LoadPoints, KeepsToItemOneToCountInNumberOrder) {
    const Loaded l = Load(
        "[common]\ncount=12\n[Item12]\nEnabled=1\n[item2]\nEnabled=1\n[Item05]\nEnabled=1\n"
        "[Item13]\nEnabled=1\n[Item0]\nEnabled=1\n[ITEM7]\nEnabled=1\n");
    // Item0 and Item13 lie outside 1 to 12, and "Item05" is not the name of item 5. The case of a
    // section name does not matter, and the default tag is written in the standard form, "Item2"
    // for [item2].
    ASSERT_EQ(l.db.PointCount, 3);
    EXPECT_EQ(l.db.PointList[0]->TagName, "Item2");
    EXPECT_EQ(l.db.PointList[1]->TagName, "Item7");
    EXPECT_EQ(l.db.PointList[2]->TagName, "Item12");
    EXPECT_EQ(l.db.PointList[2]->ID, 3u);
}

TEST(LoadPoints, NoFileNoCommonOrNoCountGiveNoPoints) {
    for (const char* text :
         {"", "[Item1]\nEnabled=1\n", "[common]\n[Item1]\nEnabled=1\n",
          "[common]\ncount=0\n[Item1]\nEnabled=1\n", "[common]\ncount=-4\n[Item1]\nEnabled=1\n"}) {
        const Loaded l = Load(text);
        // A missing file text, section or count is no error: it means a count of 0, so the enabled
        // Item1 is not looked at and the total is still logged.
        EXPECT_TRUE(l.result.Ok()) << text;
        EXPECT_EQ(l.db.PointCount, 0) << text;
        EXPECT_EQ(l.log, std::vector<std::string>{"  Total controlled points : 0"}) << text;
    }
}

TEST(LoadPoints, MultWithCommaOrPointReadsTheSame) {
    const Loaded l =
        Load("[common]\ncount=2\n[Item1]\nEnabled=1\nMult=0,25\n[Item2]\nEnabled=1\nMult=0.25\n");
    ASSERT_EQ(l.db.PointCount, 2);
    // Binary holds 0.25 exactly, so both spellings can be compared without a tolerance.
    EXPECT_EQ(l.db.PointList[0]->Mult, 0.25);
    EXPECT_EQ(l.db.PointList[1]->Mult, 0.25);
}

struct BadValueCase {
    const char* what;
    const char* keys;
    const char* message;
};

class BadDecimal : public testing::TestWithParam<BadValueCase> {};

TEST_P(BadDecimal, EndsTheLoadingAtItsItem) {
    const BadValueCase& c = GetParam();
    // The keys of the case follow [Item5] and belong to it. Items 3 and 4 have no section and are
    // passed over, and Item6 shows that nothing behind the bad item is loaded.
    const Loaded l = Load(std::string("[common]\ncount=6\n[Item1]\nEnabled=1\n[Item2]\nEnabled=1\n"
                                      "[Item5]\nEnabled=1\n") +
                          c.keys + "[Item6]\nEnabled=1\n");
    ASSERT_FALSE(l.result.Ok()) << c.what;
    EXPECT_EQ(l.result.Error->Message(), c.message) << c.what;
    // The two points before the bad item stay in the database, so a caller has to look at the
    // result and not at the count.
    EXPECT_EQ(l.db.PointCount, 2) << c.what;
    EXPECT_EQ(l.db.PointList.size(), 2u) << c.what;
    // The total is logged only after a complete load.
    EXPECT_TRUE(l.log.empty()) << c.what;
}

// A missing Mult takes its default, but an empty one is an error. When both values are bad, Mult
// is named even if Delta stands first in the file. The message shows the value with its inner
// spaces, since the quotes have been taken off by then.
INSTANTIATE_TEST_SUITE_P(
    Values, BadDecimal,
    testing::Values(BadValueCase{"both separators", "Mult=1,234.5\n",
                                 "readdata.ini: [Item5] Mult: \"1,234.5\" is not a number"},
                    BadValueCase{"empty Mult is not replaced by the default", "Mult=\n",
                                 "readdata.ini: [Item5] Mult: \"\" is not a number"},
                    BadValueCase{"Delta with a unit", "Delta=3mA\n",
                                 "readdata.ini: [Item5] Delta: \"3mA\" is not a number"},
                    BadValueCase{"Mult is read before Delta", "Delta=x\nMult=y\n",
                                 "readdata.ini: [Item5] Mult: \"y\" is not a number"},
                    BadValueCase{"value shown as read, without its quotes", "Mult=\" inf \"\n",
                                 "readdata.ini: [Item5] Mult: \" inf \" is not a number"}),
    test::CaseName());

TEST(LoadPoints, BadValueNamesFileSectionKeyAndValue) {
    // Many number parsers accept "nan"; here it is refused, like "inf" in the table above.
    const Loaded l = LoadOne("Delta=nan\n");
    ASSERT_FALSE(l.result.Ok());
    EXPECT_EQ(l.result.Error->File, "readdata.ini");
    EXPECT_EQ(l.result.Error->Section, "Item1");
    EXPECT_EQ(l.result.Error->Key, "Delta");
    EXPECT_EQ(l.result.Error->Value, "nan");
}

TEST(LoadPoints, StopsAtTheLastAddressableID) {
    std::string text = "[common]\ncount=65537\n";
    for (int n = 1; n <= 65536; ++n) {
        text += "[Item" + std::to_string(n) + "]\nEnabled=1\n";
    }
    // This Mult would end the loading if it were read. The result is still Ok, so items past the
    // last ID are counted without reading their values.
    text += "[Item65537]\nEnabled=1\nMult=not read at all\n";
    const Loaded l = Load(text);
    EXPECT_TRUE(l.result.Ok());
    EXPECT_EQ(l.db.PointCount, 65535);
    EXPECT_EQ(l.db.PointList.back()->ID, 65535u);
    // 65537 enabled items less 65535 loaded ones. The limit is the largest number 16 bits can
    // hold.
    EXPECT_EQ(l.result.NotLoaded, 2);
    EXPECT_EQ(l.log, (std::vector<std::string>{
                         "  Total controlled points : 65535",
                         "  Enabled items not loaded (more than 65535 points) : 2"}));
}

TEST(LoadPoints, HundredThousandItemsLoadTheFirst65535AndSaySo) {
    std::string text = "[common]\ncount=100000\n";
    for (int n = 1; n <= 100000; ++n) {
        text += "[Item" + std::to_string(n) + "]\nEnabled=1\nKT=P" + std::to_string(n) + "\n";
    }
    const Loaded l = Load(text);
    EXPECT_TRUE(l.result.Ok());
    ASSERT_EQ(l.db.PointCount, 65535);
    // All items are enabled, so item number and ID agree, and the name proves that the first 65535
    // were kept and not some others.
    EXPECT_EQ(l.db.PointList.back()->TagName, "P65535");
    EXPECT_EQ(l.db.PointList.back()->ID, 65535u);
    EXPECT_EQ(l.result.NotLoaded, 100000 - 65535);
    EXPECT_EQ(l.log, (std::vector<std::string>{
                         "  Total controlled points : 65535",
                         "  Enabled items not loaded (more than 65535 points) : 34465"}));
}

// A large plant loads in parts at once; what it gives is what loading it item by item gives.
// Every seventh item is disabled; extra adds keys to items.
std::string LargePlant(int items, const std::map<int, std::string>& extra = {}) {
    std::string text = "[common]\ncount=" + std::to_string(items) + "\n";
    for (int n = items; n >= 1; --n) {  // in the file from the last item to the first
        // Most items have no extra keys; those that do get them after Enabled and KT, in their own
        // section.
        const auto more = extra.find(n);
        text += "[Item" + std::to_string(n) + "]\nEnabled=" + (n % 7 == 0 ? "0" : "1") + "\nKT=P" +
                std::to_string(n) + "\n" + (more == extra.end() ? "" : more->second);
    }
    return text;
}

TEST(LoadPoints, ALargePlantLoadsInPartsAsItemByItem) {
    const Loaded l = Load(LargePlant(50000));
    ASSERT_TRUE(l.result.Ok());
    // 50000 / 7 is 7142 in whole numbers, so 42858 items are enabled, the number the log line
    // gives at the end.
    ASSERT_EQ(l.db.PointCount, 50000 - 50000 / 7);
    int n = 0;
    for (std::size_t i = 0; i < l.db.PointList.size(); ++i) {
        // Steps to the next enabled item: after 6 it skips 7 and stops at 8, whose ID is 7. Names
        // and IDs without a gap show that the parts were joined in order.
        do {
            ++n;
        } while (n % 7 == 0);
        ASSERT_EQ(l.db.PointList[i]->TagName, "P" + std::to_string(n)) << i;
        ASSERT_EQ(l.db.PointList[i]->ID, i + 1) << i;
    }
    EXPECT_EQ(l.log, (std::vector<std::string>{"  Total controlled points : 42858"}));
}

TEST(LoadPoints, ALargePlantEndsAtItsFirstBadValueWhicheverPartHasIt) {
    // Item45000 stands first in the file, but the loading goes by number.
    const Loaded l = Load(LargePlant(
        50000, {{45000, "Delta=later\n"}, {40000, "Mult=first\n"}, {49000, "Mult=last\n"}}));
    ASSERT_FALSE(l.result.Ok());
    // The lowest number wins, although the file runs from the last item to the first and Item40000
    // comes after Item45000. Item49000 is divisible by seven and therefore disabled.
    EXPECT_EQ(l.result.Error->Message(),
              "readdata.ini: [Item40000] Mult: \"first\" is not a number");
    // Points below the bad item stay, 39999 - 5714 = 34285 of them, and none from a later part may
    // be left in the list.
    EXPECT_EQ(l.db.PointCount, 39999 - 39999 / 7);
    EXPECT_EQ(l.db.PointList.back()->TagName, "P39999");
    EXPECT_TRUE(l.log.empty());
}

TEST(LoadPoints, FirstSpellingOfAKeyCountsWhateverItsCase) {
    const Loaded l =
        LoadOne("modbusid=7\nMODBUSID=9\nAddress=3\naddress=4\nUnknown=5\nkt=A\nKT=B\n");
    // Repeated keys keep their first value, whatever the case of either spelling, and an unknown
    // key between them changes nothing.
    ASSERT_EQ(l.db.PointCount, 1);
    EXPECT_EQ(l.db.PointList[0]->ModbusID, 7);
    EXPECT_EQ(l.db.PointList[0]->Address, 3);
    EXPECT_EQ(l.db.PointList[0]->TagName, "A");
}

// Items whose keys stand in other orders, cases and company than the item before them (or a
// file read before) each read as they are: a key is looked for where the last item had it.
TEST(LoadPoints, ItemsWithTheirKeysInOtherOrdersReadTheirOwnValues) {
    // The list has keys in other orders, in other cases, given twice, and names such as
    // "Addresses" and "ModbusIDs" that merely begin like a real key and must not be taken for it.
    const char* const items[] = {"Enabled=1\nKT=A\nModbusID=2\nAddress=10\nCOMPort=1\n",
                                 "Enabled=1\nAddress=20\nKT=B\nCOMPort=2\nModbusID=3\n",
                                 "enabled=1\nkT=C\nNoKey=7\nADDRESS=30\nmodbusid=4\nAddresses=99\n",
                                 "Enabled=1\nKT=D\nModbusIDs=8\nAddress=40\nKT=E\nAddress=41\n",
                                 "Enabled=1\nKT=E\nModbusID=5\nAddress=50\nCOMPort=3\n"};
    // The second round shifts the items by one, so the file starts with another item and the
    // positions found in the first round no longer fit it.
    for (int round = 0; round < 2; ++round) {  // the second finds the guesses of the first
        std::string text = "[common]\ncount=5\n";
        for (int i = 0; i < 5; ++i) {
            text += "[Item" + std::to_string(i + 1) + "]\n" + items[(i + round) % 5];
        }
        const Loaded l = Load(text);
        ASSERT_EQ(l.db.PointCount, 5);
        for (int i = 0; i < 5; ++i) {
            // Finds which text stands at this place: in the second round point 0 comes from
            // items[1] and point 4 from items[0].
            const int item = (i + round) % 5;
            const PointRecord& p = *l.db.PointList[i];
            EXPECT_EQ(p.TagName, std::string(1, static_cast<char>('A' + item))) << i;
            EXPECT_EQ(p.Address, (item + 1) * 10) << i;
            EXPECT_EQ(p.ModbusID, (std::array{2, 3, 4, 1, 5}[item])) << i;  // ModbusIDs: none
            // Items C and D have no COMPort and must show the default 0, not a value left over
            // from the item before.
            EXPECT_EQ(p.COMPort, (std::array{1, 2, 0, 0, 3}[item])) << i;
        }
    }
}

TEST(LoadPoints, AVeryLongBadValueIsShownByItsStart) {
    const Loaded l = LoadOne("Mult=1" + std::string(1 << 20, '0') + "\n");
    ASSERT_FALSE(l.result.Ok());
    // The value has 1048577 characters, of which 2047 are kept. The message shows the first 40, a
    // 1 and 39 zeros, then the length, so a huge value cannot flood the log.
    EXPECT_EQ(l.result.Error->Value.size(), 2047u);  // all that is seen of it
    EXPECT_EQ(l.result.Error->Message(), "readdata.ini: [Item1] Mult: \"1" + std::string(39, '0') +
                                             "...\" (2047 bytes) is not a number");
}

// Bytes that no editor writes, the same on every run: line ends, NUL bytes and brackets come
// up among them.
std::string Garbage(std::size_t size, uint32_t seed) {
    // Starts with zero bytes of the full size and then fills each one; the bytes depend on the
    // seed alone, so a failure can be repeated.
    std::string text(size, '\0');
    for (char& c : text) {
        // Unsigned arithmetic wraps by definition, so the sequence is the same on each platform.
        // The byte is taken from the higher bits, because the lowest bits of such a generator
        // repeat after a few steps.
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return text;
}

struct BadFileCase {
    const char* what;
    std::string text;
    std::vector<std::pair<std::string, int32_t>> points;  // TagName and Address, in order
};

class BadFile : public testing::TestWithParam<BadFileCase> {};

TEST_P(BadFile, LoadsWhatTheReadableItemsSay) {
    const BadFileCase& c = GetParam();
    const Loaded l = Load(c.text);
    // Damage of this kind is not an error; what cannot be read is passed over.
    ASSERT_TRUE(l.result.Ok()) << c.what;
    std::vector<std::pair<std::string, int32_t>> points;
    for (const auto& p : l.db.PointList) {
        points.emplace_back(p->TagName, p->Address);
    }
    EXPECT_EQ(points, c.points) << c.what;
    // The logged total has to match the points listed in the case, also when there are none.
    EXPECT_EQ(l.log, std::vector<std::string>{"  Total controlled points : " +
                                              std::to_string(c.points.size())})
        << c.what;
}

// Despite count=2 only Item1 is in here, so a case can put its damage between this text and the
// second item.
const std::string kTwoItems = "[common]\ncount=2\n[Item1]\nEnabled=1\nKT=A\nAddress=7\n";
// The leading line feed ends whatever line the damage left open, so that [Item2] starts a line of
// its own.
const std::string kSecondItem = "\n[Item2]\nEnabled=1\nKT=B\n";
const std::string kMegabyte(1 << 20, 'x');

// Item B has no Address, and a number with a million digits is no integer, so both get the default
// 1. A count that cannot be read means 0, and the enabled Item1 is not loaded. The KT=Z under the
// huge section name belongs to that section and must not replace the name of Item1.
INSTANTIATE_TEST_SUITE_P(
    Files, BadFile,
    testing::Values(BadFileCase{"binary garbage", Garbage(1 << 16, 1), {}},
                    BadFileCase{"garbage between the items",
                                kTwoItems + Garbage(4096, 2) + kSecondItem,
                                {{"A", 7}, {"B", 1}}},
                    BadFileCase{"garbage after the last item",
                                kTwoItems + kSecondItem + Garbage(4096, 3),
                                {{"A", 7}, {"B", 1}}},
                    BadFileCase{"a 1 MB KT is cut",
                                "[common]\ncount=1\n[Item1]\nEnabled=1\nKT=" + kMegabyte,
                                {{"xxxxxxxxxx", 1}}},
                    BadFileCase{"a 1 MB line without an equals sign",
                                "[common]\ncount=1\n[Item1]\nEnabled=1\n" + kMegabyte + "\nKT=A\n",
                                {{"A", 1}}},
                    BadFileCase{"a 1 MB section name",
                                kTwoItems + "\n[" + kMegabyte + "]\nKT=Z" + kSecondItem,
                                {{"A", 7}, {"B", 1}}},
                    BadFileCase{"a 1 MB number is no integer",
                                "[common]\ncount=1\n[Item1]\nEnabled=1\nKT=A\nAddress=" +
                                    std::string(1 << 20, '9') + "\n",
                                {{"A", 1}}},
                    BadFileCase{
                        "a 1 MB count is no integer",
                        "[common]\ncount=" + std::string(1 << 20, '1') + "\n[Item1]\nEnabled=1\n",
                        {}}),
    test::CaseName());

// Files as editors write them: the same items with every kind of line end, with and without
// the byte order mark.
struct LineEndCase {
    const char* what;
    const char* start;
    std::vector<const char*> ends;  // used in turn
};

class LineEnds : public testing::TestWithParam<LineEndCase> {};

TEST_P(LineEnds, ReadAlike) {
    const LineEndCase& c = GetParam();
    // The values need more than splitting: quotes come off, "$10" is 16 and "0,5" is 0.5. A line
    // end left on a value would spoil the names and numbers alike.
    const std::vector<std::string> lines = {
        "[common]", "count=2",   "[Item1]", "Enabled=1", "KT=\"Tank 1\"", "Address=$10",
        "Mult=0,5", "COMPort=2", "[Item2]", "Enabled=1", "KT=Valve",      "RequestToRead=N"};
    // The byte order mark stands directly before "[common]". If it were read as part of that line,
    // the section and its count would be missing and no point would load.
    std::string text = c.start;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += lines[i] + c.ends[i % c.ends.size()];
    }
    const Loaded l = Load(text);
    ASSERT_EQ(l.db.PointCount, 2) << c.what;
    const PointRecord& tank = *l.db.PointList[0];
    EXPECT_EQ(tank.TagName, "Tank 1") << c.what;
    EXPECT_EQ(tank.Address, 16) << c.what;
    EXPECT_EQ(tank.Mult, 0.5) << c.what;
    EXPECT_EQ(tank.COMPort, 2) << c.what;
    EXPECT_EQ(l.db.PointList[1]->TagName, "Valve") << c.what;
    EXPECT_EQ(l.db.PointList[1]->RequestToRead, "N") << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Files, LineEnds,
    testing::Values(LineEndCase{"LF", "", {"\n"}}, LineEndCase{"CR LF", "", {"\r\n"}},
                    LineEndCase{"CR", "", {"\r"}}, LineEndCase{"mixed", "", {"\r\n", "\n", "\r"}},
                    LineEndCase{"byte order mark and CR LF", "\xEF\xBB\xBF", {"\r\n"}},
                    LineEndCase{"byte order mark and LF", "\xEF\xBB\xBF", {"\n"}},
                    LineEndCase{
                        "no line end after the last line",
                        "",
                        {"\n", "\n", "\n", "\n", "\n", "\n", "\n", "\n", "\n", "\n", "\n", ""}}),
    test::CaseName());

TEST(LoadPoints, ReadsTheChangeIntervalWithItsDefaultForNoPositiveNumber) {
    // The interval is read even when count is 0 and there are no points.
    EXPECT_EQ(Load("[common]\ncount=0\nChangeInterval=250\n").db.ChangeInterval, 250);
    // An empty value, zero, a negative number and a word all give 100, so an interval that is not
    // positive does not get into the database.
    for (const char* value : {"", "0", "-5", "fast"}) {
        EXPECT_EQ(Load(std::string("[common]\ncount=0\nChangeInterval=") + value + "\n")
                      .db.ChangeInterval,
                  100)
            << value;
    }
    EXPECT_EQ(Load("").db.ChangeInterval, 100);
}

}  // namespace
}  // namespace velkaro

namespace velkaro {
namespace {

// A large file is loaded in parts, a small one, a missing one or a directory in one.
TEST(LoadPoints, TakesPartsByTheSizeOfTheFile) {
    const test::TempDir dir;
    // A path that cannot be measured gives one part and no exception, so the caller need not check
    // for the file first.
    EXPECT_EQ(PartsForFile(dir / "missing.ini"), 1u);
    EXPECT_EQ(PartsForFile(dir.path()), 1u);
    dir.Write("small.ini", "[common]\ncount=1\n");
    EXPECT_EQ(PartsForFile(dir / "small.ini"), 1u);
    // Eight MiB of semicolons hold no item at all: the size alone decides, not what is in the
    // file.
    dir.Write("large.ini", std::string(std::size_t{8} << 20, ';'));
    // The expected number is asked of PartsFor with a very large amount of work and not written
    // down, so the test does not tie itself to a fixed number of parts.
    EXPECT_EQ(PartsForFile(dir / "large.ini"), PartsFor(std::size_t{1} << 30, 1));
}

}  // namespace
}  // namespace velkaro
