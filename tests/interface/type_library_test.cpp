// The interface definition in Velkaro2_TLB, read as any client reads it: an XML parser.
#include <QDomDocument>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "interface/Velkaro2_TLB.h"
#include "tests/support/CaseName.h"

namespace velkaro {
namespace {

// The methods of ILinkServer in slot order. Arguments are written "name type"; the out-args
// are Result first, then each [in, out] parameter again.
struct MethodRow {
    // Also the row's position: the slot-order test expects 3 to 40 without a gap, in the order the
    // methods stand in the XML.
    int slot;
    // Not derived from the slot: GetVersion sits in slot 37 with id 6, and ids 3, 27 and 28 belong
    // to no method.
    int dispId;
    const char* what;  // the method's name
    // Compared as exact text with what Args() builds, so order, the ", " separator and the spacing
    // all count. An empty string means no argument in that direction.
    const char* in;
    const char* out;
    const char* help;  // nullptr: no help string
};

// Keep the rows sorted by slot, since their order is compared with the document's. A new method
// needs its row here and also a wider slot range and id range in the slot-order test, which spells
// both out.
const MethodRow kMethods[] = {
    {3, 1, "GetPortCount", "", "Result i", "количество подключенных портов"},
    {4, 2, "GetStartTime", "VarStartTime d", "Result b, VarStartTime d", "время запуска сервера"},
    {5, 4, "Restart", "", "Result b", "полный перезапуск сервера с чтением новых значений каналов"},
    {6, 5, "GetIDbyName", "TagName s", "Result q", "получить id по имени"},
    {7, 7, "SyncReadValue", "ID q, VarValue d", "Result b, VarValue d",
     "чтение из кэш масштабированного\tзначения тэга с данным ID"},
    {8, 8, "SyncReadRealValue", "ID q", "Result q",
     "чтение из кэш реального значения тэга с данным ID"},
    {9, 9, "ReadTimeStamp", "ID q, VarTimeStamp d", "Result b, VarTimeStamp d",
     "дата последнего опроса и ответа(до первого ответа = ILinkServer.StartTime)"},
    {10, 10, "ReadQuality", "ID q", "Result q", "качество последнего чтения"},
    {11, 11, "ASyncRead", "ID q", "Result b",
     "немедленное чтение из PLC масштабированного значения тэга с данным ID"},
    {12, 13, "ASyncWriteValue", "ID q, Value d", "Result b",
     "немедленная запись в ПЛК масштабированного значения тэга с данным ID"},
    {13, 14, "ASyncWriteRealValue", "ID q, Value q", "Result b",
     "немедленная запись в ПЛК реального значения тэга с данным ID (0/не 0 для дискретных)"},
    {14, 15, "GetPLCCount", "PortID i", "Result i", "количество подключенных ПЛК"},
    {15, 16, "GetSerialNumber", "PortID i", "Result i", "номер COM-порта"},
    {16, 17, "GetDInputsCount", "PortID i, PLCid i", "Result i", "кол-во аналог.входов"},
    {17, 18, "GetAInputsCount", "PortID i, PLCid i", "Result i", "кол-во дискр.входов"},
    {18, 19, "GetDOutputsCount", "PortID i, PLCid i", "Result i", "кол-во аналог.выходов"},
    {19, 20, "GetAOutputsCount", "PortID i, PLCid i", "Result i", "кол-во дискр.выходов"},
    {20, 21, "GetDInputID", "PortID i, PLCid i, TagNum i", "Result q",
     "ссылка на id объекта с данными"},
    {21, 22, "GetAInputID", "PortID i, PLCid i, TagNum i", "Result q",
     "ссылка на id объекта с данными"},
    {22, 23, "GetDOutputID", "PortID i, PLCid i, TagNum i", "Result q",
     "ссылка на id объекта с данными"},
    {23, 24, "GetAOutputID", "PortID i, PLCid i, TagNum i", "Result q",
     "ссылка на id объекта с данными"},
    {24, 25, "GetName", "ID q, VarName s", "Result b, VarName s", "Имя точки"},
    {25, 26, "GetRegister", "ID q", "Result q", "адрес регистра"},
    {26, 29, "GetMultiplicate", "ID q, VarMult d", "Result b, VarMult d",
     "умножить реальное знач. на ... (масштабир.)"},
    {27, 30, "GetMinusOf", "ID q, VarMinusOf d", "Result b, VarMinusOf d",
     "и отнять ... (дрейф нуля)"},
    {28, 31, "GetNumFp", "ID q", "Result i", "точек после запятой (точность)"},
    {29, 32, "GetEnable", "ID q", "Result b", "опрашивается или нет"},
    {30, 34, "GetBaudRate", "ID q", "Result x", "скорость передачи, бод"},
    {31, 35, "GetDataBits", "ID q", "Result i", "количество передаваемых битов данных, 5,6,7,8"},
    {32, 36, "GetStopBits", "ID q", "Result i", "количество стоп-битов, 1,2. "},
    {33, 37, "GetParity", "ID q", "Result i", "четность, 0=None, 1=Even, 2=Odd, 3=Mark, 4=Space"},
    {34, 38, "GetSWControl", "ID q", "Result i", "XON/XOFF, 0=нет, 1 или 2 или 3=есть"},
    {35, 39, "GetHWControl", "ID q", "Result i",
     "аппаратное управление,[0=None,  2=UseRTS]. Если стоит HWControl, SWControl "
     "игнорируется, даже если он включен."},
    {36, 40, "GetBit", "ID q, BitNumber i", "Result b",
     "получить значение бита BN для точки [15..8..0]. Всегда RealValue для дискретных "
     "выдается независимо от Quality."},
    {37, 6, "GetVersion", "VarVersionString s", "Result b, VarVersionString s",
     "строка описания версии сервера"},
    {38, 12, "Kill", "", "Result b", "Закрыть сервер"},
    {39, 33, "GetModbusID", "PortID i, PLCid i", "Result n", nullptr},
    {40, 41, "GetServerName", "VarServerName s", "Result b, VarServerName s", nullptr},
};

// A file that can't be opened records a non-fatal failure and yields an empty string, so the
// calling test goes on and fails in its later checks as well.
std::string ReadFile() {
    QFile file(QStringLiteral(VELKARO_TLB_XML));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot open " << VELKARO_TLB_XML;
        return {};
    }
    // The bytes are passed on undecoded and without newline translation, so a search in this
    // string sees the XML exactly as it is stored.
    return file.readAll().toStdString();
}

// Parsed once and then shared by the tests in the process. A read or parse failure is therefore
// reported only in the test that calls this first; later ones just don't find their elements.
const QDomDocument& Document() {
    static const QDomDocument document = [] {
        QDomDocument d;
        QString error;
        int line = 0;
        int column = 0;
        // Given bytes and not a QString, the parser works out the encoding itself from the XML.
        if (!d.setContent(QByteArray::fromStdString(ReadFile()), &error, &line, &column)) {
            ADD_FAILURE() << error.toStdString() << " at " << line << ":" << column;
        }
        return d;
    }();
    return document;
}

// Looks at direct children only and keeps document order, which the order checks rely on. A null
// parent gives an empty list, so a failed lookup can be passed in without a crash.
std::vector<QDomElement> Children(const QDomElement& parent, const QString& tag) {
    std::vector<QDomElement> found;
    for (QDomElement e = parent.firstChildElement(tag); !e.isNull();
         e = e.nextSiblingElement(tag)) {
        found.push_back(e);
    }
    return found;
}

// A missing interface fails the test here but still returns a null element. The helpers accept
// that and give empty lists, empty text or -1, so the test runs on to its own checks.
QDomElement Interface(const char* name) {
    for (const QDomElement& e : Children(Document().documentElement(), "interface")) {
        if (e.attribute("name") == QString::fromUtf8(name)) {
            return e;
        }
    }
    ADD_FAILURE() << "no interface " << name;
    return {};
}

// Unlike Interface(), this reports nothing when the name is missing. Callers must check isNull()
// before they trust any result drawn from the element.
QDomElement Method(const QDomElement& interface, const char* name) {
    for (const QDomElement& e : Children(interface, "method")) {
        if (e.attribute("name") == QString::fromUtf8(name)) {
            return e;
        }
    }
    return {};
}

// Tells an absent annotation (nullopt) from one whose value is empty or left out (an empty
// string). If a name occurs twice the test fails and the last value is returned.
std::optional<std::string> Annotation(const QDomElement& element, const char* name) {
    std::optional<std::string> value;
    for (const QDomElement& e : Children(element, "annotation")) {
        if (e.attribute("name") == QString::fromUtf8(name)) {
            EXPECT_FALSE(value.has_value()) << "annotation " << name << " given twice";
            value = e.attribute("value").toStdString();
        }
    }
    return value;
}

// A missing annotation becomes -1, which matches no slot or id in the table. Text that doesn't
// start with a number makes std::stoi throw, which ends the test.
int Number(const QDomElement& method, const char* annotation) {
    return std::stoi(Annotation(method, annotation).value_or("-1"));
}

// "name type, ..." of the method's args of one direction; a method's args are "in" unless
// they say otherwise.
std::string Args(const QDomElement& method, const QString& direction) {
    std::string args;
    for (const QDomElement& arg : Children(method, "arg")) {
        if (arg.attribute("direction", "in") == direction) {
            // The separator is chosen while args is still unchanged, so the first argument gets
            // none. For SyncReadValue the "in" pass gives "ID q", then "ID q, VarValue d"; the
            // "out" pass gives "Result b, VarValue d".
            args += (args.empty() ? "" : ", ") + arg.attribute("name").toStdString() + " " +
                    arg.attribute("type").toStdString();
        }
    }
    return args;
}

TEST(TypeLibrary, IsAnIntrospectionDocumentOfThreeInterfaces) {
    const QDomElement root = Document().documentElement();
    EXPECT_EQ(root.tagName().toStdString(), "node");
    std::vector<std::string> names;
    for (const QDomElement& e : Children(root, "interface")) {
        names.push_back(e.attribute("name").toStdString());
    }
    // Comparing whole vectors pins the number and the order of the interfaces too: an extra or
    // moved one fails even if the three names are present.
    EXPECT_EQ(names, (std::vector<std::string>{tlb::kLinkServerInterface, tlb::kUnknownInterface,
                                               tlb::kClassFactoryInterface}));
}

class LinkServerMethod : public testing::TestWithParam<MethodRow> {};

TEST_P(LinkServerMethod, HasItsArgumentsMemberIdSlotAndHelpString) {
    const MethodRow& row = GetParam();
    const QDomElement method = Method(Interface(tlb::kLinkServerInterface), row.what);
    // Must stop here: a null element has no arguments and no help string, so for a row with empty
    // fields or no help some of the checks below would pass for a method that doesn't exist.
    ASSERT_FALSE(method.isNull()) << row.what;
    EXPECT_EQ(Args(method, "in"), row.in);
    EXPECT_EQ(Args(method, "out"), row.out);
    EXPECT_EQ(Number(method, "Velkaro2.DispId"), row.dispId);
    EXPECT_EQ(Number(method, "Velkaro2.Slot"), row.slot);
    const std::optional<std::string> help = Annotation(method, "Velkaro2.HelpString");
    // nullptr demands that the annotation be absent; one that is present but empty fails.
    if (row.help == nullptr) {
        EXPECT_FALSE(help.has_value());
    } else {
        // An absent help string compares unequal, so no separate check is needed. The row for
        // SyncReadValue holds a real tab, which matches because the parser turns the &#9; of the
        // file into that character.
        EXPECT_EQ(help, std::string(row.help));
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, LinkServerMethod, testing::ValuesIn(kMethods), test::CaseName());

// Covers what the per-row test can't see, as that one looks methods up by name: methods that have
// no row, methods out of order, and ids used twice.
TEST(TypeLibrary, HoldsTheMethodsInSlotOrderEachSlotOnceAndNoUnassignedMemberId) {
    const std::vector<QDomElement> methods =
        Children(Interface(tlb::kLinkServerInterface), "method");
    std::vector<std::string> names;
    std::vector<int> slotNumbers;
    std::set<int> dispIds;
    for (const QDomElement& m : methods) {
        names.push_back(m.attribute("name").toStdString());
        slotNumbers.push_back(Number(m, "Velkaro2.Slot"));
        // Repeats have to be caught on insertion, because the set drops them and the final
        // comparison would not show them. Two methods without an id also collide here, both as -1.
        EXPECT_TRUE(dispIds.insert(Number(m, "Velkaro2.DispId")).second)
            << "member id repeated at " << names.back();
    }
    std::vector<std::string> tableNames;
    std::vector<int> slotRange;
    for (const MethodRow& row : kMethods) {
        tableNames.push_back(row.what);
    }
    // Slots 3 to 40 make 38 entries, the same number as the ids below: 41 less the three left out.
    for (int slot = 3; slot <= 40; ++slot) {
        slotRange.push_back(slot);
    }
    EXPECT_EQ(names, tableNames);
    EXPECT_EQ(slotNumbers, slotRange);
    std::set<int> assigned;
    for (int id = 1; id <= 41; ++id) {
        if (id != 3 && id != 27 && id != 28) {
            assigned.insert(id);
        }
    }
    EXPECT_EQ(dispIds, assigned);
}

// Upper-case hexadecimal in braces, with hyphens: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
bool IsRegistryForm(const std::string& guid) {
    constexpr std::string_view kShape = "{........-....-....-....-............}";
    // Equal lengths come first, so that the loop can index both strings with the same i.
    if (guid.size() != kShape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < guid.size(); ++i) {
        const char c = guid[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        // A dot in the shape stands for one hex digit; any other character must match itself. At
        // index 0 only "{" passes, at index 9 only "-", and a lower-case "a" at index 1 is
        // refused.
        if (kShape[i] == '.' ? !hex : c != kShape[i]) {
            return false;
        }
    }
    return true;
}

TEST(TypeLibrary, CarriesTheLibraryInterfaceAndClassAttributes) {
    const QDomElement server = Interface(tlb::kLinkServerInterface);
    // Annotation() returns an optional, so a missing annotation fails the comparison instead of
    // reading as empty text.
    EXPECT_EQ(Annotation(server, "Velkaro2.Library.Name"), tlb::kLibraryName);
    EXPECT_EQ(Annotation(server, "Velkaro2.Library.HelpString"), "Velkaro2 Library");
    EXPECT_EQ(Annotation(server, "Velkaro2.Library.Version"), "1.0");
    EXPECT_EQ(Annotation(server, "Velkaro2.Library.Locale"), "0x0409");
    EXPECT_EQ(Annotation(server, "Velkaro2.Library.Uuid"), tlb::kLibraryGuid);
    EXPECT_EQ(Annotation(server, "Velkaro2.Interface.Uuid"), tlb::kInterfaceGuid);
    EXPECT_EQ(Annotation(server, "Velkaro2.Interface.Version"), "1.0");
    EXPECT_EQ(Annotation(server, "Velkaro2.Interface.HelpString"),
              "Interface for LinkServer Object");
    const QDomElement factory = Interface(tlb::kClassFactoryInterface);
    EXPECT_EQ(Annotation(factory, "Velkaro2.CoClass.Name"), "LinkServer");
    EXPECT_EQ(Annotation(factory, "Velkaro2.CoClass.Uuid"), tlb::kClassGuid);
    EXPECT_EQ(Annotation(factory, "Velkaro2.CoClass.Version"), "1.0");
    EXPECT_EQ(Annotation(factory, "Velkaro2.CoClass.HelpString"), "LinkServer Object");

    // The std::string on one side makes this a comparison of text; two plain char pointers would
    // be compared by address.
    EXPECT_EQ(tlb::kLibraryHelpString, std::string("Velkaro2 Library"));
    EXPECT_EQ(tlb::kClassHelpString, std::string("LinkServer Object"));
    EXPECT_EQ(tlb::kInterfaceHelpString, std::string("Interface for LinkServer Object"));
    EXPECT_EQ(tlb::kLibraryLocale, 0x0409);
    // The set merges equal values, so a size of 3 proves that library, interface and class each
    // have their own GUID.
    const std::set<std::string> guids{tlb::kLibraryGuid, tlb::kInterfaceGuid, tlb::kClassGuid};
    EXPECT_EQ(guids.size(), 3U);
    for (const std::string& guid : guids) {
        EXPECT_TRUE(IsRegistryForm(guid)) << guid;
    }
}

TEST(TypeLibrary, ClassObjectAndUnknown) {
    const QDomElement release = Method(Interface(tlb::kUnknownInterface), "Release");
    ASSERT_FALSE(release.isNull());
    EXPECT_TRUE(Children(release, "arg").empty());
    // Together with the lookup of Release above, a count of one proves that the interface has no
    // other method.
    EXPECT_EQ(Children(Interface(tlb::kUnknownInterface), "method").size(), 1U);

    const QDomElement factory = Interface(tlb::kClassFactoryInterface);
    EXPECT_EQ(Children(factory, "method").size(), 2U);
    const QDomElement create = Method(factory, "CreateInstance");
    const QDomElement lock = Method(factory, "LockServer");
    // Without these two stops a missing method would still pass the checks for empty arguments
    // below.
    ASSERT_FALSE(create.isNull());
    ASSERT_FALSE(lock.isNull());
    EXPECT_EQ(Args(create, "in"), "");
    EXPECT_EQ(Args(create, "out"), "object o");
    EXPECT_EQ(Args(lock, "in"), "lock b");
    EXPECT_EQ(Args(lock, "out"), "");
}

// A TAB written as such in an attribute reaches every XML reader as a blank.
TEST(TypeLibrary, TheTabIsWrittenAsACharacterReference) {
    // Reads the raw file again and not Document(), where the parser has already replaced character
    // references and the two spellings can't be told apart.
    const std::string text = ReadFile();
    // Holds for the whole file, so indenting the XML with tabs fails as well.
    EXPECT_EQ(text.find('\t'), std::string::npos);
    EXPECT_NE(text.find("масштабированного&#9;значения"), std::string::npos);
}

}  // namespace
}  // namespace velkaro
