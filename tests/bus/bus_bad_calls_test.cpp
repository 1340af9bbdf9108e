// Calls that no well-behaved client makes, through the private bus to the test host's plant
// (tests/support/BusPlant.h): strings from empty to as long as a message can carry, an object
// path of that length, strings that the bus cannot carry, and every ID from 0 to 65535, sent
// pipelined. Each call gets its defined answer, and the server goes on answering everyone.
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "tests/support/BusHost.h"
#include "tests/support/BusPlant.h"
#include "tests/support/CaseName.h"

namespace velkaro {
namespace {

using test::BusClient;
using test::BusHost;
using test::D;
using test::I;
using test::PrivateBus;
using test::Q;
using test::S;

// The largest message that the private bus passes: dbus-daemon's built-in max_message_size,
// which a configuration without a <limit> of its own keeps (as the system bus's does). A client
// that sends a longer one is disconnected by the bus.
constexpr qsizetype kMaxMessageSize = qsizetype{32} << 20;

constexpr quint16 kUnknown = 99;

// "type:value, ...", each value cut short, so that answers of many megabytes compare and print
// in a line: a string shows its length and its first and last characters.
std::string Describe(const QList<QVariant>& values) {
    std::string text;
    for (const QVariant& v : values) {
        QString value = v.toString();
        if (value.size() > 40) {
            value = QStringLiteral("%1...%2 (%3 characters)")
                        .arg(value.left(16), value.right(16))
                        .arg(value.size());
        }
        text += (text.empty() ? "" : ", ") + std::string(v.metaType().name()) + ":" +
                value.toStdString();
    }
    return text;
}

std::string Answer(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return "error " + reply.errorName().toStdString() + ": " +
               reply.errorMessage().left(200).toStdString();
    }
    return Describe(reply.arguments());
}

QString Repeated(const QString& piece, qsizetype utf8Bytes) {
    const qsizetype pieceBytes = piece.toUtf8().size();
    return piece.repeated((utf8Bytes + pieceBytes - 1) / pieceBytes);
}

class ABadCaller : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(host.WaitUntilServing()) << host.process().Err();
        object = client.CreateInstance();
        keptObject = keeper.CreateInstance();
        serverName = ServerName();
    }

    QDBusMessage Call(const char* method, const QList<QVariant>& args) {
        return client.Method(object, QString::fromLatin1(method), args);
    }
    // The unique name of the connection that serves the bus name now.
    QString ServerName() {
        return keeper.connection().interface()->serviceOwner(test::kBusName).value();
    }
    // The server still answers a client that did nothing wrong, on the object that it held
    // before, over the same connection (a server that fell off the bus and was started anew by
    // the bus would know neither).
    void ExpectStillServing() {
        EXPECT_EQ(Answer(keeper.Method(keptObject, "SyncReadValue", {Q(1), D(0.0)})),
                  Describe({true, 49.0}));
        EXPECT_EQ(ServerName().toStdString(), serverName.toStdString());
    }

    PrivateBus bus;
    BusHost host{bus};
    BusClient client{bus};
    BusClient keeper{bus};
    QString object;
    QString keptObject;
    QString serverName;
};

// A string argument, and what GetIDbyName gives for it.
struct StringCase {
    const char* what;
    std::function<QString()> text;
    quint16 id = 0;
};

class AString : public ABadCaller, public testing::WithParamInterface<StringCase> {};

TEST_P(AString, GetsTheDefinedAnswerFromEveryMethodThatTakesOne) {
    const QString text = GetParam().text();
    EXPECT_EQ(Answer(Call("GetIDbyName", {text})), Describe({Q(GetParam().id)}));
    EXPECT_EQ(Answer(Call("GetName", {Q(kUnknown), text})), Describe({false, text}));
    EXPECT_EQ(Answer(Call("GetName", {Q(1), text})), Describe({true, S("Pump")}));
    EXPECT_EQ(Answer(Call("GetVersion", {text})), Describe({true, S("2.0.0.1")}));
    EXPECT_EQ(Answer(Call("GetServerName", {text})), Describe({true, S("Velkaro II")}));
    EXPECT_EQ(Answer(Call("GetIDbyName", {S("Pump")})), Describe({Q(1)}));
    ExpectStillServing();
}

// A long text that begins or ends with a point's name finds nothing: only the name itself does.
INSTANTIATE_TEST_SUITE_P(
    Texts, AString,
    testing::Values(
        StringCase{"empty", [] { return QString(); }},
        StringCase{"1 KiB", [] { return QString(1024, QChar('a')); }},
        StringCase{"64 KiB", [] { return QString(64 * 1024, QChar('a')); }},
        StringCase{"1 MiB", [] { return QString(1 << 20, QChar('a')); }},
        StringCase{"1 MiB of Cyrillic", [] { return Repeated(QStringLiteral("Насос"), 1 << 20); }},
        StringCase{"1 MiB of characters outside the BMP",
                   [] { return Repeated(QStringLiteral("\U0001F600"), 1 << 20); }},
        StringCase{"the highest code point and the replacement character",
                   [] { return QStringLiteral("\U0010FFFF\uFFFD"); }},
        StringCase{"a name followed by 1 MiB",
                   [] { return QStringLiteral("Pump") + QString(1 << 20, QChar('a')); }},
        StringCase{"a name after 1 MiB",
                   [] { return QString(1 << 20, QChar('a')) + QStringLiteral("Pump"); }},
        StringCase{"a name", [] { return QStringLiteral("Pump"); }, 1},
        StringCase{"a Cyrillic name", [] { return QStringLiteral("Насос"); }, 6},
        StringCase{"1 KiB below the message size limit",
                   [] { return QString(kMaxMessageSize - 1024, QChar('a')); }}),
    test::CaseName());

TEST_F(ABadCaller, ThatSendsMoreThanTheBusCarriesIsDisconnectedByTheBusAndLosesItsObjects) {
    ASSERT_TRUE(host.WaitFor("objects 2"));
    const QDBusMessage reply = Call("GetIDbyName", {QString(kMaxMessageSize, QChar('a'))});
    EXPECT_EQ(reply.errorName().toStdString(), "org.freedesktop.DBus.Error.Disconnected");
    EXPECT_FALSE(client.connection().isConnected());
    // The server learns that the client has left and releases its object.
    EXPECT_TRUE(host.WaitFor("objects 1"));
    ExpectStillServing();
}

// D-Bus strings hold no U+0000 and no unpaired surrogate; the Qt client library sends what it
// can instead of refusing the call: the text up to the U+0000, and a '?' for the surrogate. The
// server answers what arrives.
TEST_F(ABadCaller, GetsAnswersForWhatTheClientLibraryMakesOfTextsTheBusCannotCarry) {
    const QString cut = QStringLiteral("Pump") + QChar(0) + QStringLiteral("xyz");
    EXPECT_EQ(Answer(Call("GetIDbyName", {cut})), Describe({Q(1)}));
    EXPECT_EQ(Answer(Call("GetName", {Q(kUnknown), cut})), Describe({false, S("Pump")}));
    const QString surrogate = QString(QChar(0xD800)) + QStringLiteral("x");
    EXPECT_EQ(Answer(Call("GetName", {Q(kUnknown), surrogate})), Describe({false, S("?x")}));
    ExpectStillServing();
}

// The error answer to a call on an unknown object names the object. Echoed whole, the path of
// a call that just fits the bus would make an answer that does not, and the bus would drop the
// server's connection, with every client's objects.
TEST_F(ABadCaller, OnAnUnknownObjectWithAPathAsLongAsTheBusCarriesGetsItsErrorAndNoMore) {
    const QString prefix = test::kClassObject + QStringLiteral("/");
    // About 120 bytes of a message's header and body besides the path: the call fits the bus,
    // and an answer that quoted the whole path would not.
    for (const qsizetype length : {qsizetype{1024}, kMaxMessageSize - 120}) {
        SCOPED_TRACE(length);
        const QString path = prefix + QString(length - prefix.size(), QChar('a'));
        const QDBusMessage reply = client.Call(path, {}, QStringLiteral("X"));
        EXPECT_EQ(reply.errorName().toStdString(), "org.freedesktop.DBus.Error.UnknownObject");
        EXPECT_TRUE(reply.errorMessage().startsWith("No such object path '" + prefix + "aaa"))
            << reply.errorMessage().left(200).toStdString();
        EXPECT_LT(reply.errorMessage().size(), 1024);
        ExpectStillServing();
    }
}

// Sets a variable of the test's own environment, which the programs that it starts inherit,
// for as long as it lives.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Calls sent without waiting for each answer, at most a window of them in flight, each answer
// checked as it comes.
class Pipeline {
  public:
    using Check = std::function<std::string(const QDBusMessage&)>;  // empty when right

    // The bus answers a caller that has more than 128 calls awaiting their answers with
    // LimitsExceeded (dbus-daemon's max_replies_per_connection, as on the system bus). And the
    // client library stops reading once the answers that it holds reach 63 MiB: answers that
    // came in but wait their turn here must stay below that, or the oldest call's answer never
    // gets read.
    Pipeline(BusClient& client, QString object, std::size_t window = 100)
        : client_(client), object_(std::move(object)), window_(window) {}

    void Send(const char* method, const QList<QVariant>& args, std::string what, Check check) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            test::kBusName, object_, test::kLinkServerInterface, QString::fromLatin1(method));
        call.setArguments(args);
        inFlight_.push_back(
            {client_.connection().asyncCall(call, 120000), std::move(what), std::move(check)});
        ++sent_;
        while (inFlight_.size() > window_) {
            TakeOldest();
        }
    }
    // Waits for every answer still to come.
    void Finish() {
        while (!inFlight_.empty()) {
            TakeOldest();
        }
    }

    int sent() const { return sent_; }
    int answered() const { return answered_; }
    int wrong() const { return wrong_; }
    // The first few wrong answers, one a line.
    const std::string& report() const { return report_; }

  private:
    struct Pending {
        QDBusPendingCall call;
        std::string what;
        Check check;
    };

    void TakeOldest() {
        Pending& oldest = inFlight_.front();
        oldest.call.waitForFinished();
        const QDBusMessage reply = oldest.call.reply();
        if (reply.type() == QDBusMessage::ReplyMessage) {
            ++answered_;
        }
        std::string fault =
            reply.type() == QDBusMessage::ReplyMessage ? oldest.check(reply) : Answer(reply);
        if (!fault.empty() && ++wrong_ <= 10) {
            report_ += oldest.what + ": " + fault + "\n";
        }
        inFlight_.pop_front();
    }

    BusClient& client_;
    QString object_;
    std::size_t window_;
    std::deque<Pending> inFlight_;
    int sent_ = 0;
    int answered_ = 0;
    int wrong_ = 0;
    std::string report_;
};

// A check that the answer is exactly these values.
Pipeline::Check Is(const QList<QVariant>& expected) {
    return [want = Describe(expected)](const QDBusMessage& reply) {
        const std::string got = Describe(reply.arguments());
        return got == want ? std::string() : "got " + got + ", wanted " + want;
    };
}

TEST(AServerSentManyLongStrings, KeepsNoneOfThem) {
    // The address sanitizer holds freed memory back for a while (its quarantine, 256 MiB by
    // default); a small one lets the server's memory settle within a few calls.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ScopedVariable options("ASAN_OPTIONS",
                           std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=8");
    PrivateBus bus;
    BusHost host(bus);
    ASSERT_TRUE(host.WaitUntilServing()) << host.process().Err();
    BusClient client(bus);
    const QString text(1 << 20, QChar('a'));
    // 16 answers of 1 MiB in flight at most.
    Pipeline pipeline(client, client.CreateInstance(), 16);
    const auto send = [&](int calls) {
        for (int k = 0; k < calls; ++k) {
            pipeline.Send("GetName", {Q(kUnknown), text}, "GetName", Is({false, text}));
            pipeline.Send("GetIDbyName", {text}, "GetIDbyName", Is({Q(0)}));
        }
        pipeline.Finish();
    };
    send(10);
    const std::optional<long> before = test::ResidentKb(host.process().pid());
    send(100);
    const std::optional<long> after = test::ResidentKb(host.process().pid());
    ASSERT_TRUE(before && after);
    EXPECT_EQ(pipeline.wrong(), 0) << pipeline.report();
    // 200 calls of 1 MiB each: a server that kept what it was sent would have grown by 200 MiB
    // at least.
    EXPECT_LT(*after - *before, 48L << 10) << *before << " kB before, " << *after << " kB after";
}

// The points of the plant as the host serves them; every other ID is unknown (5 is on no port).
struct PlantPoint {
    const char* name;
    quint16 quality;
    double value;
    quint16 realValue;
};

const std::map<quint16, PlantPoint> kPlantPoints = {
    {1, {"Pump", 0, 49.0, 25}},        {2, {"Valve", 0x8100, 0.0, 0}},
    {3, {"Level", 255, 0.0, 0}},       {4, {"Switch", 0, 32768.0, 0x8000}},
    {6, {"Насос", 0x8100, 0.0, 0}},    {7, {"T\uFFFD\uFFFD", 0x8100, 0.0, 0}},
    {8, {"Pressure", 0x8100, 0.0, 0}},
};

TEST_F(ABadCaller, GetsTheDefinedAnswerForEveryIDFromZeroTo65535WithNoCallLost) {
    Pipeline pipeline(client, object);
    for (int n = 0; n <= 0xFFFF; ++n) {
        const auto id = static_cast<quint16>(n);
        const auto found = kPlantPoints.find(id);
        const PlantPoint* point = found != kPlantPoints.end() ? &found->second : nullptr;
        const bool good = point && point->quality == 0;
        const std::string what = " of ID " + std::to_string(id);
        const QString mark = QString::number(id);  // kept on not found, and tells answers apart
        pipeline.Send("SyncReadValue", {Q(id), D(-1.0)}, "SyncReadValue" + what,
                      Is({good, good ? point->value : 0.0}));
        pipeline.Send("SyncReadRealValue", {Q(id)}, "SyncReadRealValue" + what,
                      Is({Q(good ? point->realValue : 0)}));
        pipeline.Send("ReadQuality", {Q(id)}, "ReadQuality" + what,
                      Is({Q(point ? point->quality : 256)}));
        pipeline.Send("GetName", {Q(id), mark}, "GetName" + what,
                      Is({point != nullptr, point ? S(point->name) : QVariant(mark)}));
    }
    pipeline.Finish();
    EXPECT_EQ(pipeline.sent(), 4 * 65536);
    EXPECT_EQ(pipeline.answered(), pipeline.sent());
    EXPECT_EQ(pipeline.wrong(), 0) << pipeline.report();
    ExpectStillServing();
}

// The index arguments at the edges of their 32-bit range, each with the others valid.
TEST_F(ABadCaller, GetsZeroForIndexesAtTheEdgesOfTheirRange) {
    struct IndexMethod {
        const char* name;
        QList<QVariant> valid;  // port 1 (COM3), PLC 0 (slave 2), position 1: none answers 0
    };
    const IndexMethod methods[] = {
        {"GetPLCCount", {I(1)}},
        {"GetSerialNumber", {I(1)}},
        {"GetModbusID", {I(1), I(0)}},
        {"GetAOutputsCount", {I(1), I(0)}},
        {"GetAOutputID", {I(1), I(0), I(1)}},
    };
    Pipeline pipeline(client, object);
    for (const IndexMethod& m : methods) {
        const QDBusMessage reply = Call(m.name, m.valid);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << m.name;
        const QVariant valid = reply.arguments().value(0);
        ASSERT_NE(valid.toInt(), 0) << m.name;
        const QVariant zero(valid.metaType(), nullptr);  // 0 of the valid answer's type
        for (qsizetype k = 0; k < m.valid.size(); ++k) {
            // Every list indexed here holds 2: 2 and 3 are its count and count + 1.
            for (const qint32 index : {INT32_MIN, -1, 2, 3, 65535, INT32_MAX}) {
                QList<QVariant> args = m.valid;
                args[k] = I(index);
                pipeline.Send(m.name, args,
                              std::string(m.name) + " argument " + std::to_string(k) + " = " +
                                  std::to_string(index),
                              Is({zero}));
            }
        }
    }
    pipeline.Finish();
    EXPECT_EQ(pipeline.answered(), pipeline.sent());
    EXPECT_EQ(pipeline.wrong(), 0) << pipeline.report();
}

}  // namespace
}  // namespace velkaro
