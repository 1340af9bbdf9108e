// The client library against the interface definitions it speaks: every name, row signature
// and method it uses is the one the XML defines, read with an XML parser as any client reads
// it. A row that gains a field, or a renamed method, fails here before a client misreads it.
#include <QDomDocument>
#include <QFile>

#include <gtest/gtest.h>

#include <string>

#include "clients/lib/PointKinds.h"
#include "clients/lib/PointTexts.h"
#include "clients/lib/ServerOwner.h"
#include "interface/PointCodes.h"
#include "interface/PointRows.h"
#include "interface/Velkaro2_TLB.h"

namespace velkaro {
namespace {

// Checks the client library's constants and small helpers, partly against the interface XML and
// partly on their own. Interface loads a definition and hands back its interface element, and
// ArgType looks up one argument's D-Bus type in it, which the tests compare with the signatures
// the clients use. A file that cannot be read is recorded as a failure and gives a null element,
// whose attributes and children are empty, so the comparisons that follow fail too instead of
// crashing. The remaining tests need no XML: they cover the fallback kind, the quality texts and
// the tracking of the server's bus name.
QDomElement Interface(const char* file) {
    QFile in(QString::fromUtf8(VELKARO_INTERFACE_DIR) + "/" + QString::fromLatin1(file));
    QDomDocument document;
    if (!in.open(QIODevice::ReadOnly) || !document.setContent(&in)) {
        ADD_FAILURE() << "cannot read " << file;
        return {};
    }
    return document.documentElement().firstChildElement("interface");
}

// The type of the member's argument of that name ("" when there is none).
std::string ArgType(const QDomElement& interface, const char* kind, const char* member,
                    const char* arg) {
    // A null interface has no children, so the loop is skipped and the result is "". No expected
    // type is empty, so a missing member or argument shows up as a mismatch.
    for (QDomElement m = interface.firstChildElement(kind); !m.isNull();
         m = m.nextSiblingElement(kind)) {
        if (m.attribute("name") != QLatin1String(member)) {
            continue;
        }
        for (QDomElement a = m.firstChildElement("arg"); !a.isNull();
             a = a.nextSiblingElement("arg")) {
            if (a.attribute("name") == QLatin1String(arg)) {
                return a.attribute("type").toStdString();
            }
        }
    }
    return {};
}

TEST(TheClientLibrary, NamesTheInterfacesAsTheirDefinitionsDo) {
    EXPECT_EQ(Interface(tlb::kPointsInterfaceFileName).attribute("name").toStdString(),
              tlb::kPointsInterface);
    EXPECT_EQ(Interface(tlb::kInterfaceFileName).attribute("name").toStdString(),
              tlb::kLinkServerInterface);
}

// The constants describe one row, while the bus carries an array of them, hence the "a" in front.
// ReadPoints and PointsChanged must keep the same row, since both are checked against the one
// value signature.
TEST(TheClientLibrary, ReadsTheRowsInTheSignaturesOfIPoints) {
    const QDomElement points = Interface(tlb::kPointsInterfaceFileName);
    const std::string values = std::string("a") + kValueRowSignature;
    EXPECT_EQ(ArgType(points, "method", "ReadPoints", "Points"), values);
    EXPECT_EQ(ArgType(points, "signal", "PointsChanged", "Points"), values);
    EXPECT_EQ(ArgType(points, "method", "ListPoints", "Points"),
              std::string("a") + kConfigRowSignature);
}

class AKind : public ::testing::TestWithParam<client::PointKind> {};

// The types are part of the contract: counts and their PLCid are signed 32-bit ("i"), while the ID
// found for a TagNum is unsigned 16-bit ("q"). The last check goes from a kind's register code
// back to its key, so two entries sharing a code would fail for the second if the lookup returned
// the first.
TEST_P(AKind, IsCountedAndListedByMethodsOfILinkServer) {
    const QDomElement link = Interface(tlb::kInterfaceFileName);
    const client::PointKind& kind = GetParam();
    EXPECT_EQ(ArgType(link, "method", kind.countMethod, "Result"), "i");
    EXPECT_EQ(ArgType(link, "method", kind.countMethod, "PLCid"), "i");
    EXPECT_EQ(ArgType(link, "method", kind.idMethod, "Result"), "q");
    EXPECT_EQ(ArgType(link, "method", kind.idMethod, "TagNum"), "i");
    EXPECT_STREQ(client::KindOf(kind.registerKind).key, kind.key);
}

// The key becomes part of the test's name, so each must be unique and made of letters, digits and
// underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(EveryKind, AKind, ::testing::ValuesIn(client::kPointKinds),
                         [](const auto& info) { return std::string(info.param.key); });

TEST(TheClientLibrary, TakesAnUnknownKindForHoldingRegisters) {
    EXPECT_EQ(client::KindOf(2).registerKind, kHoldingRegisters);
}

// An exception quality carries the slave's code in its low byte: 33538 is 0x8302 and reads
// "exception 02", 33547 is 0x830B and reads "exception 0B". The number itself is shown in decimal,
// the code as two hexadecimal digits. The unknown ID's quality gets no words, just its number.
TEST(TheClientLibrary, SaysEveryQualityInWords) {
    struct Case {
        uint16_t quality;
        const char* text;
    };
    for (const Case& c :
         {Case{kQualityGood, "0 (good)"}, Case{kQualityReadMissed, "255 (read missed)"},
          Case{kQualityNotReadYet, "33024 (not read yet)"},
          Case{kQualityWriteMissed, "33280 (write missed)"},
          Case{kQualityLineLost, "33792 (line lost)"},
          Case{kQualityException | 0x02, "33538 (exception 02)"},
          Case{kQualityException | 0x0B, "33547 (exception 0B)"}, Case{kQualityUnknownID, "256"}}) {
        EXPECT_EQ(client::QualityText(c.quality), c.text);
    }
}

// The steps build on each other, so their order matters. OwnerIs stores the owner and returns true
// when it differs from the one held: the first ":1.7" is a change, the repeat is not. An empty
// name means that nobody owns the server's name; losing the owner counts as a change, yet an empty
// sender must still not match it. ":1.9" is set only so that Forget has something to clear.
TEST(AServerOwner, TellsOfAChangeOnlyWhenTheOwnerIsAnother) {
    client::ServerOwner owner;
    EXPECT_FALSE(owner.Known());
    EXPECT_FALSE(owner.IsServer(":1.7"));
    EXPECT_TRUE(owner.OwnerIs(":1.7"));
    EXPECT_FALSE(owner.OwnerIs(":1.7"));
    EXPECT_TRUE(owner.IsServer(":1.7"));
    EXPECT_FALSE(owner.IsServer(":1.8"));
    EXPECT_FALSE(owner.IsServer(nullptr));
    EXPECT_TRUE(owner.OwnerIs(""));
    EXPECT_FALSE(owner.IsServer(""));
    owner.OwnerIs(":1.9");
    owner.Forget();
    EXPECT_FALSE(owner.Known());
}

// Both arguments have to match: the sender must be the bus daemon and the name the server's own. A
// null sender is answered with false.
TEST(AServerOwner, HearsOnlyOfTheServersNameAndOnlyFromTheBusDaemon) {
    EXPECT_TRUE(client::ServerOwner::TellsOfServer(client::kBusDaemon, tlb::kBusName));
    EXPECT_FALSE(client::ServerOwner::TellsOfServer(client::kBusDaemon, "org.example.Other"));
    // A client that sends the daemon's signal straight to the bridge.
    EXPECT_FALSE(client::ServerOwner::TellsOfServer(":1.18", tlb::kBusName));
    EXPECT_FALSE(client::ServerOwner::TellsOfServer(nullptr, tlb::kBusName));
}

}  // namespace
}  // namespace velkaro
