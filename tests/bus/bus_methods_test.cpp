// The methods of ILinkServer end to end: a client of our own calls them through the private
// bus on the test host's plant (tests/support/BusPlant.h), and gets each table's found and
// not-found answers, with the bus types of the interface definition.
#include <QDBusMessage>
#include <QDomDocument>
#include <QFile>

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "automation/TypeLibrary.h"
#include "bus/BusMethods.h"
#include "tests/support/BusHost.h"
#include "tests/support/BusPlant.h"
#include "tests/support/CaseName.h"

namespace velkaro {
namespace {

using test::B;
using test::BusClient;
using test::BusHost;
using test::D;
using test::I;
using test::N;
using test::PrivateBus;
using test::Q;
using test::S;
using test::X;

// "type:value, ...", so that a reply of the right values but the wrong types fails too.
std::string Describe(const QList<QVariant>& values) {
    // Each value is written as its Qt type name, a colon and its text, so a single 16-bit 25 reads
    // "ushort:25" while a 32-bit 25 reads "int:25". The separator is left out only while the text
    // is empty, and an empty reply gives an empty string, so a missing argument shows up as a
    // difference too.
    std::string text;
    for (const QVariant& v : values) {
        text += (text.empty() ? "" : ", ") + std::string(v.metaType().name()) + ":" +
                v.toString().toStdString();
    }
    return text;
}

// GoogleTest builds a new fixture for each test, so every test has its own bus, host and client,
// and a write or a created object in one cannot change the answers of another.
class TheTestPlantOnTheBus : public testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here returns from SetUp and GoogleTest then skips the test body, so no
        // call goes to a host that is not serving; the host's error output goes into the message.
        ASSERT_TRUE(host.WaitUntilServing()) << host.process().Err();
        object = client.CreateInstance();
    }

    // Calls go to the object that SetUp created, on the connection of the client that created it.
    QDBusMessage Call(const char* method, const QList<QVariant>& args) {
        return client.Method(object, QString::fromLatin1(method), args);
    }

    // The order of these members matters: host and client are constructed from bus, so it has to
    // come before them, and since destruction runs in reverse it also outlives them.
    PrivateBus bus;
    BusHost host{bus};
    BusClient client{bus};
    // The path CreateInstance returned. It is the first object on this host, so an object created
    // later in a test gets number 2.
    QString object;
};

// One row of a table: the arguments to send in order, and the complete list expected back. A
// parameter that goes both ways stands in both lists, with the return value first in out: GetName
// sends {1, "old"} and gets back {true, "Pump"}.
struct CallCase {
    const char* what;
    const char* method;
    QList<QVariant> in;
    QList<QVariant> out;
};

class TableAnswer : public TheTestPlantOnTheBus, public testing::WithParamInterface<CallCase> {};

TEST_P(TableAnswer, ComesBackWithItsTypes) {
    const QDBusMessage reply = Call(GetParam().method, GetParam().in);
    // Checked first and fatally, because an error reply has no answer to compare and its message
    // tells more than a mismatch of values would.
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(Describe(reply.arguments()), Describe(GetParam().out));
}

// An ID that no point of the test plant has; the cases use it to pin down each method's answer for
// an unknown point.
constexpr quint16 kUnknown = 99;

// The values sent in, 1.5 and "old", differ from the expected ones, so a server that merely echoed
// its argument would fail.
INSTANTIATE_TEST_SUITE_P(
    Session, TableAnswer,
    testing::Values(
        CallCase{"port count", "GetPortCount", {}, {I(2)}},
        CallCase{
            "start time", "GetStartTime", {D(1.5)}, {B(true), D(test::BenchSession::kStartTime)}},
        CallCase{"version", "GetVersion", {S("old")}, {B(true), S("2.0.0.1")}},
        CallCase{"server name", "GetServerName", {S("old")}, {B(true), S("Velkaro II")}}),
    test::CaseName());

// GetIDbyName says "not found" with ID 0, while GetName returns false and hands back the name it
// was given. Point 5 exists on no port and is answered just like ID 99. For point 7, two U+FFFD
// characters stand where the stored name is not valid UTF-8, since a D-Bus string must be valid
// UTF-8.
INSTANTIATE_TEST_SUITE_P(
    NamesAndIDs, TableAnswer,
    testing::Values(CallCase{"by name", "GetIDbyName", {S("Pump")}, {Q(1)}},
                    CallCase{"by Cyrillic name", "GetIDbyName", {S("Насос")}, {Q(6)}},
                    CallCase{"no point bears the name", "GetIDbyName", {S("Tank")}, {Q(0)}},
                    CallCase{"name", "GetName", {Q(1), S("old")}, {B(true), S("Pump")}},
                    CallCase{"Cyrillic name", "GetName", {Q(6), S("")}, {B(true), S("Насос")}},
                    CallCase{"a name that is no UTF-8 leaves as UTF-8",
                             "GetName",
                             {Q(7), S("")},
                             {B(true), S("T\uFFFD\uFFFD")}},
                    CallCase{"name of an unknown ID stays",
                             "GetName",
                             {Q(kUnknown), S("old")},
                             {B(false), S("old")}},
                    CallCase{"a point on no port is unknown",
                             "GetName",
                             {Q(5), S("old")},
                             {B(false), S("old")}}),
    test::CaseName());

// Point 1 holds the raw value 25, and with the multiplier 2 and the subtrahend 1 from the
// configuration cases that gives 25 * 2 - 1 = 49. A failed SyncReadValue overwrites the 7.5 passed
// in with 0, unlike GetName, which leaves its argument as it was. The time stamp does not depend
// on quality: point 3 still gives its own, and only an unknown ID returns false, with the current
// time. GetBit takes bits 0 to 15 and answers false, not an error, outside them.
INSTANTIATE_TEST_SUITE_P(
    CachedValues, TableAnswer,
    testing::Values(
        CallCase{"value at good quality", "SyncReadValue", {Q(1), D(7.5)}, {B(true), D(49.0)}},
        CallCase{"value missed twice", "SyncReadValue", {Q(3), D(7.5)}, {B(false), D(0.0)}},
        CallCase{"value not read yet", "SyncReadValue", {Q(2), D(7.5)}, {B(false), D(0.0)}},
        CallCase{"value unknown", "SyncReadValue", {Q(kUnknown), D(7.5)}, {B(false), D(0.0)}},
        CallCase{"real value", "SyncReadRealValue", {Q(1)}, {Q(25)}},
        CallCase{"real value missed twice", "SyncReadRealValue", {Q(3)}, {Q(0)}},
        CallCase{"real value unknown", "SyncReadRealValue", {Q(kUnknown)}, {Q(0)}},
        CallCase{"time stamp", "ReadTimeStamp", {Q(1), D(3.0)}, {B(true), D(test::kPumpTimeStamp)}},
        CallCase{"time stamp whatever the quality",
                 "ReadTimeStamp",
                 {Q(3), D(3.0)},
                 {B(true), D(test::kLevelTimeStamp)}},
        CallCase{"time stamp before the first read",
                 "ReadTimeStamp",
                 {Q(2), D(3.0)},
                 {B(true), D(test::BenchSession::kStartTime)}},
        CallCase{"time stamp unknown is now",
                 "ReadTimeStamp",
                 {Q(kUnknown), D(3.0)},
                 {B(false), D(test::BenchSession::kNow)}},
        CallCase{"quality good", "ReadQuality", {Q(1)}, {Q(0)}},
        CallCase{"quality missed twice", "ReadQuality", {Q(3)}, {Q(255)}},
        CallCase{"quality not read yet", "ReadQuality", {Q(2)}, {Q(0x8100)}},
        CallCase{"quality unknown", "ReadQuality", {Q(kUnknown)}, {Q(256)}},
        CallCase{"bit 15", "GetBit", {Q(4), I(15)}, {B(true)}},
        CallCase{"bit 0", "GetBit", {Q(4), I(0)}, {B(false)}},
        CallCase{"bit 16", "GetBit", {Q(4), I(16)}, {B(false)}},
        CallCase{"bit -1", "GetBit", {Q(4), I(-1)}, {B(false)}},
        CallCase{"bit of unknown", "GetBit", {Q(kUnknown), I(0)}, {B(false)}}),
    test::CaseName());

// These cases check the immediate answer only, not what reaches a device. ASyncRead returns true
// even for an unknown ID, whereas a write returns true only for a coil or a holding register:
// points 1, 2 and 8 accept it, 3 and 4 are inputs and refuse. NaN is refused even for the writable
// point 1.
INSTANTIATE_TEST_SUITE_P(
    OneShotRequests, TableAnswer,
    testing::Values(
        CallCase{"read", "ASyncRead", {Q(3)}, {B(true)}},
        CallCase{"read unknown", "ASyncRead", {Q(kUnknown)}, {B(true)}},
        CallCase{"write holding register", "ASyncWriteValue", {Q(1), D(9.0)}, {B(true)}},
        CallCase{"write coil", "ASyncWriteValue", {Q(2), D(1.0)}, {B(true)}},
        CallCase{"write input register", "ASyncWriteValue", {Q(3), D(1.0)}, {B(false)}},
        CallCase{"write discrete input", "ASyncWriteValue", {Q(4), D(1.0)}, {B(false)}},
        CallCase{"write unknown", "ASyncWriteValue", {Q(kUnknown), D(1.0)}, {B(false)}},
        CallCase{"write a value that is no number",
                 "ASyncWriteValue",
                 {Q(1), D(std::numeric_limits<double>::quiet_NaN())},
                 {B(false)}},
        CallCase{"write real coil", "ASyncWriteRealValue", {Q(2), Q(7)}, {B(true)}},
        CallCase{"write real holding register", "ASyncWriteRealValue", {Q(8), Q(65535)}, {B(true)}},
        CallCase{"write real input register", "ASyncWriteRealValue", {Q(3), Q(1)}, {B(false)}},
        CallCase{"write real unknown", "ASyncWriteRealValue", {Q(kUnknown), Q(1)}, {B(false)}}),
    test::CaseName());

// Ports, PLCs and TagNum count from 0, so with two ports index 2 is already out of range, as is
// -1; both give 0 instead of an error. TagNum runs within one kind of point of one PLC: port 1,
// PLC 0 has two holding registers, so TagNum 1 gives ID 8 and TagNum 2 gives 0. Slave 200 comes
// back as a signed byte, 200 - 256 = -56, although the bus type is wider.
INSTANTIATE_TEST_SUITE_P(
    Topology, TableAnswer,
    testing::Values(
        CallCase{"PLCs of COM1", "GetPLCCount", {I(0)}, {I(1)}},
        CallCase{"PLCs of COM3", "GetPLCCount", {I(1)}, {I(2)}},
        CallCase{"PLCs port -1", "GetPLCCount", {I(-1)}, {I(0)}},
        CallCase{"PLCs port equal to the count", "GetPLCCount", {I(2)}, {I(0)}},
        CallCase{"serial number", "GetSerialNumber", {I(1)}, {I(3)}},
        CallCase{"serial number port out of range", "GetSerialNumber", {I(2)}, {I(0)}},
        CallCase{"slave 200 gives -56", "GetModbusID", {I(0), I(0)}, {N(-56)}},
        CallCase{"slave 7", "GetModbusID", {I(1), I(1)}, {N(7)}},
        CallCase{"modbus id PLC equal to the count", "GetModbusID", {I(0), I(1)}, {N(0)}},
        CallCase{"modbus id port -1", "GetModbusID", {I(-1), I(0)}, {N(0)}},
        CallCase{"discrete inputs", "GetDInputsCount", {I(0), I(0)}, {I(1)}},
        CallCase{"input registers", "GetAInputsCount", {I(1), I(1)}, {I(1)}},
        CallCase{"coils", "GetDOutputsCount", {I(1), I(0)}, {I(1)}},
        CallCase{"holding registers", "GetAOutputsCount", {I(1), I(0)}, {I(2)}},
        CallCase{"count PLC out of range", "GetAOutputsCount", {I(1), I(2)}, {I(0)}},
        CallCase{"count port out of range", "GetDInputsCount", {I(2), I(0)}, {I(0)}},
        CallCase{"discrete input ID", "GetDInputID", {I(0), I(0), I(0)}, {Q(4)}},
        CallCase{"input register ID", "GetAInputID", {I(1), I(1), I(0)}, {Q(3)}},
        CallCase{"coil ID", "GetDOutputID", {I(1), I(0), I(0)}, {Q(2)}},
        CallCase{"second holding register ID", "GetAOutputID", {I(1), I(0), I(1)}, {Q(8)}},
        CallCase{"ID TagNum equal to the count", "GetAOutputID", {I(1), I(0), I(2)}, {Q(0)}},
        CallCase{"ID TagNum -1", "GetDOutputID", {I(1), I(0), I(-1)}, {Q(0)}},
        CallCase{"ID PLC out of range", "GetDInputID", {I(0), I(1), I(0)}, {Q(0)}},
        CallCase{"ID port out of range", "GetAInputID", {I(2), I(0), I(0)}, {Q(0)}}),
    test::CaseName());

// The answer for an unknown ID differs by method: multiplier and delta return false and leave the
// 12.5 passed in, GetEnable returns true, and the others return 0. A register number is cut to 16
// bits, so 70000 is served as 4464.
INSTANTIATE_TEST_SUITE_P(
    PointConfiguration, TableAnswer,
    testing::Values(
        CallCase{"register", "GetRegister", {Q(1)}, {Q(100)}},
        CallCase{"register keeps its low 16 bits", "GetRegister", {Q(3)}, {Q(70000 - 65536)}},
        CallCase{"register unknown", "GetRegister", {Q(kUnknown)}, {Q(0)}},
        CallCase{"mult", "GetMultiplicate", {Q(1), D(12.5)}, {B(true), D(2.0)}},
        CallCase{
            "mult unknown stays", "GetMultiplicate", {Q(kUnknown), D(12.5)}, {B(false), D(12.5)}},
        CallCase{"delta", "GetMinusOf", {Q(1), D(12.5)}, {B(true), D(1.0)}},
        CallCase{"delta unknown stays", "GetMinusOf", {Q(kUnknown), D(12.5)}, {B(false), D(12.5)}},
        CallCase{"decimals", "GetNumFp", {Q(1)}, {I(2)}},
        CallCase{"decimals unknown", "GetNumFp", {Q(kUnknown)}, {I(0)}},
        CallCase{"enabled", "GetEnable", {Q(1)}, {B(true)}},
        CallCase{"enabled unknown", "GetEnable", {Q(kUnknown)}, {B(true)}},
        CallCase{"baud rate in 64 bits", "GetBaudRate", {Q(1)}, {X(19200)}},
        CallCase{"baud rate 9600", "GetBaudRate", {Q(2)}, {X(9600)}},
        CallCase{"baud rate unknown", "GetBaudRate", {Q(kUnknown)}, {X(0)}},
        CallCase{"data bits", "GetDataBits", {Q(1)}, {I(7)}},
        CallCase{"data bits unknown", "GetDataBits", {Q(kUnknown)}, {I(0)}},
        CallCase{"stop bits", "GetStopBits", {Q(1)}, {I(2)}},
        CallCase{"stop bits unknown", "GetStopBits", {Q(kUnknown)}, {I(0)}},
        CallCase{"parity", "GetParity", {Q(1)}, {I(2)}},
        CallCase{"parity unknown", "GetParity", {Q(kUnknown)}, {I(0)}},
        CallCase{"software flow control", "GetSWControl", {Q(1)}, {I(1)}},
        CallCase{"software flow control unknown", "GetSWControl", {Q(kUnknown)}, {I(0)}},
        CallCase{"hardware flow control", "GetHWControl", {Q(1)}, {I(2)}},
        CallCase{"hardware flow control unknown", "GetHWControl", {Q(kUnknown)}, {I(0)}}),
    test::CaseName());

// The interface definition, read from the source tree as a client reads it.
QString SourceText() {
    QFile file(QStringLiteral(VELKARO_TLB_XML));
    // A function that returns a value cannot use ASSERT, so a failed open is recorded here and the
    // text comes back empty; the callers' own assertions then stop the test.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << VELKARO_TLB_XML;
    return QString::fromUtf8(file.readAll());
}

// Looks at direct children only and returns the first match. Without one it returns a null
// element, whose children are null and whose attributes are empty, so lookups can be chained and
// the failure shows in the final comparison.
QDomElement FindChild(const QDomElement& parent, const QString& tag, const QString& name) {
    for (QDomElement e = parent.firstChildElement(tag); !e.isNull();
         e = e.nextSiblingElement(tag)) {
        if (e.attribute("name") == name) {
            return e;
        }
    }
    return {};
}

QString Signature(const QDomElement& method, const QString& direction) {
    QString signature;
    for (QDomElement arg = method.firstChildElement("arg"); !arg.isNull();
         arg = arg.nextSiblingElement("arg")) {
        // An argument without a direction counts as "in", which is the D-Bus default for methods.
        // Types are joined in document order, so GetBit gives "qi" for in and "b" for out.
        if (arg.attribute("direction", "in") == direction) {
            signature += arg.attribute("type");
        }
    }
    return signature;
}

// Works on the source file and on an introspection reply alike, since in both the interface is a
// direct child of the root element.
QDomElement LinkServerElement(const QDomDocument& document) {
    return FindChild(document.documentElement(), "interface", test::kLinkServerInterface);
}

// A value of the bus type, for calls whose answer only matters by its type.
QVariant Sample(QChar code) {
    // Each character is taken as a complete type, which holds for basic types only. A definition
    // that starts using another type needs a case here; until then the test fails with the code
    // named.
    switch (code.toLatin1()) {
        case 'q':
            return Q(1);
        case 'i':
            return I(0);
        case 'd':
            return D(0.5);
        case 's':
            return S("x");
        case 'b':
            return B(true);
        default:
            ADD_FAILURE() << "no sample of type " << code.toLatin1();
            return {};
    }
}

TEST(TheBusMethods, AreTheMethodsOfTheDefinitionInOrderWithItsSignatures) {
    QDomDocument document;
    ASSERT_TRUE(document.setContent(SourceText()));
    std::vector<std::string> defined;
    std::vector<std::string> served;
    const QDomElement server = LinkServerElement(document);
    for (QDomElement m = server.firstChildElement("method"); !m.isNull();
         m = m.nextSiblingElement("method")) {
        // Both lists use the form "GetBit(qi)b". Comparing them whole makes a missing, extra,
        // renamed or reordered method fail, as well as a wrong signature.
        defined.push_back(
            (m.attribute("name") + "(" + Signature(m, "in") + ")" + Signature(m, "out"))
                .toStdString());
    }
    for (const BusMethod& method : LinkServerBusMethods()) {
        served.push_back(
            (method.name + "(" + method.inSignature + ")" + method.outSignature).toStdString());
    }
    EXPECT_EQ(served, defined);
}

TEST_F(TheTestPlantOnTheBus, AnswersEveryMethodOfTheDefinitionWithItsOutSignature) {
    QDomDocument document;
    ASSERT_TRUE(document.setContent(SourceText()));
    const QDomElement server = LinkServerElement(document);
    int calls = 0;
    for (QDomElement m = server.firstChildElement("method"); !m.isNull();
         m = m.nextSiblingElement("method")) {
        if (m.attribute("name") == "Kill") {
            continue;  // the other tests end the host with it
        }
        QList<QVariant> args;
        for (const QChar code : Signature(m, "in")) {
            args.append(Sample(code));
        }
        // The temporary byte array lives until the end of this full expression, so the pointer
        // stays valid for the whole call.
        const QDBusMessage reply = Call(m.attribute("name").toLatin1().constData(), args);
        // Not fatal, so one failing method does not hide the results of those after it.
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
            << m.attribute("name").toStdString() << ": " << reply.errorMessage().toStdString();
        EXPECT_EQ(reply.signature(), Signature(m, "out")) << m.attribute("name").toStdString();
        ++calls;
    }
    // Guards against a loop that ran over nothing, which would otherwise pass. Kill is not
    // counted, so the number has to change when a method is added to the definition or removed.
    EXPECT_EQ(calls, 37);
}

TEST_F(TheTestPlantOnTheBus, ServesTheInterfacesAsTheTypeLibraryWritesThem) {
    const QDBusMessage reply =
        client.Call(object, "org.freedesktop.DBus.Introspectable", "Introspect");
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const std::string served = reply.arguments().value(0).toString().toStdString();
    const std::string source = SourceText().toStdString();
    for (const char* name : {tlb::kLinkServerInterface, tlb::kUnknownInterface}) {
        const std::string_view element = InterfaceElement(source, name);
        // Searching for an empty string always succeeds, so without this check an interface absent
        // from the source would pass the next line.
        ASSERT_FALSE(element.empty()) << name;
        // The element has to appear in the reply character for character, whitespace and
        // annotations included, not just with equivalent content.
        EXPECT_NE(served.find(element), std::string::npos) << name;
    }
    // The class factory belongs to the class object, so an instance must not offer it.
    EXPECT_EQ(served.find("Velkaro2.IClassFactory"), std::string::npos);

    QDomDocument document;
    ASSERT_TRUE(document.setContent(QString::fromStdString(served)));
    const QDomElement read = FindChild(LinkServerElement(document), "method", "SyncReadValue");
    const QDomElement help = FindChild(read, "annotation", "Velkaro2.HelpString");
    // Compared after parsing, so XML escapes are already resolved and the Cyrillic text and the
    // tab must both have survived the trip over the bus.
    EXPECT_EQ(help.attribute("value").toStdString(),
              "чтение из кэш масштабированного\tзначения тэга с данным ID");
}

TEST_F(TheTestPlantOnTheBus, ShowsTheClassObjectToAnyoneWithTheCallersOwnObjects) {
    BusClient other(bus);
    // Numbers run across clients: SetUp's client took 1, so this client's first object is 2.
    EXPECT_EQ(other.CreateInstance(), "/Velkaro2/LinkServer/2");
    const QDBusMessage reply =
        other.Call(test::kClassObject, "org.freedesktop.DBus.Introspectable", "Introspect");
    const std::string served = reply.arguments().value(0).toString().toStdString();
    EXPECT_NE(
        served.find(InterfaceElement(SourceText().toStdString(), tlb::kClassFactoryInterface)),
        std::string::npos);
    // Child nodes carry only the last part of the path. Object 1 belongs to the other client and
    // must be absent, while the caller's own object 2 must be listed.
    EXPECT_EQ(served.find("<node name=\"1\"/>"), std::string::npos);
    EXPECT_NE(served.find("<node name=\"2\"/>"), std::string::npos);
    // The type information of another's object is no secret; its methods are.
    const QDBusMessage foreign =
        other.Call(object, "org.freedesktop.DBus.Introspectable", "Introspect");
    EXPECT_EQ(foreign.type(), QDBusMessage::ReplyMessage);
}

}  // namespace
}  // namespace velkaro
