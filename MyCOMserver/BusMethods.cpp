#include "MyCOMserver/BusMethods.h"

#include <QHash>

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "MyCOMserver/BusText.h"

namespace velkaro {

namespace {

// The bus type of each C++ type that the methods use, and its conversions. Types: VT_I4 i,
// VT_UI2 q, VT_BOOL b, VT_R8 and VT_DATE d, VT_BSTR s, VT_I8 x, VT_I1 n.
template <class T>
struct BusType;

template <class T, char Code, class Wire>
struct PlainBusType {
    static constexpr char kCode = Code;
    static T In(const QVariant& v) { return static_cast<T>(v.value<Wire>()); }
    static QVariant Out(T x) { return QVariant::fromValue(static_cast<Wire>(x)); }
};

template <>
struct BusType<int32_t> : PlainBusType<int32_t, 'i', qint32> {};
template <>
struct BusType<uint16_t> : PlainBusType<uint16_t, 'q', quint16> {};
template <>
struct BusType<bool> : PlainBusType<bool, 'b', bool> {};
template <>
struct BusType<double> : PlainBusType<double, 'd', double> {};
template <>
struct BusType<int64_t> : PlainBusType<int64_t, 'x', qint64> {};
// The bus has no 8-bit signed type: VT_I1 travels as a 16-bit one, -128 to 127.
template <>
struct BusType<int8_t> : PlainBusType<int8_t, 'n', qint16> {};

template <>
struct BusType<std::string> {
    static constexpr char kCode = 's';
    static std::string In(const QVariant& v) { return v.toString().toStdString(); }
    static QVariant Out(const std::string& x) { return QString::fromStdString(ValidUtf8(x)); }
};

// What an argument is held in while the method runs: a string view reads a string.
template <class P>
using Held =
    std::conditional_t<std::is_same_v<P, std::string_view>, std::string, std::remove_cvref_t<P>>;

// A non-const reference marks an argument that is also sent back: double& is one, const
// std::string& and int32_t are not.
template <class P>
constexpr bool kInOut =
    std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;

template <auto Fn>
struct Method;

template <class R, class... P, R (*Fn)(LinkServerSession&, P...)>
struct Method<Fn> {
    static QString InSignature() {
        const char codes[] = {BusType<Held<P>>::kCode..., '\0'};
        return QString::fromLatin1(codes);
    }

    static QString OutSignature() {
        QString signature(QChar(BusType<R>::kCode));
        ((kInOut<P> ? signature += QChar(BusType<Held<P>>::kCode) : signature), ...);
        return signature;
    }

    static QList<QVariant> Call(LinkServerSession& session, const QList<QVariant>& args) {
        return CallWith(session, args, std::index_sequence_for<P...>{});
    }

    template <std::size_t... I>
    static QList<QVariant> CallWith(LinkServerSession& session, const QList<QVariant>& args,
                                    std::index_sequence<I...>) {
        std::tuple<Held<P>...> held{BusType<Held<P>>::In(args[I])...};
        QList<QVariant> out{BusType<R>::Out(Fn(session, std::get<I>(held)...))};
        ((kInOut<P> ? out.append(BusType<Held<P>>::Out(std::get<I>(held))) : void()), ...);
        return out;
    }
};

template <auto Fn>
BusMethod Bind(const char* name) {
    return {QString::fromLatin1(name), Method<Fn>::InSignature(), Method<Fn>::OutSignature(),
            &Method<Fn>::Call};
}

#define VELKARO_METHOD(name) Bind<&velkaro::name>(#name)

}  // namespace

const std::vector<BusMethod>& LinkServerBusMethods() {
    // Built on the first call and constant afterwards, so pointers to its entries stay valid for
    // the index below.
    static const std::vector<BusMethod> methods = {
        VELKARO_METHOD(GetPortCount),
        VELKARO_METHOD(GetStartTime),
        VELKARO_METHOD(Restart),
        VELKARO_METHOD(GetIDbyName),
        VELKARO_METHOD(SyncReadValue),
        VELKARO_METHOD(SyncReadRealValue),
        VELKARO_METHOD(ReadTimeStamp),
        VELKARO_METHOD(ReadQuality),
        VELKARO_METHOD(ASyncRead),
        VELKARO_METHOD(ASyncWriteValue),
        VELKARO_METHOD(ASyncWriteRealValue),
        VELKARO_METHOD(GetPLCCount),
        VELKARO_METHOD(GetSerialNumber),
        VELKARO_METHOD(GetDInputsCount),
        VELKARO_METHOD(GetAInputsCount),
        VELKARO_METHOD(GetDOutputsCount),
        VELKARO_METHOD(GetAOutputsCount),
        VELKARO_METHOD(GetDInputID),
        VELKARO_METHOD(GetAInputID),
        VELKARO_METHOD(GetDOutputID),
        VELKARO_METHOD(GetAOutputID),
        VELKARO_METHOD(GetName),
        VELKARO_METHOD(GetRegister),
        VELKARO_METHOD(GetMultiplicate),
        VELKARO_METHOD(GetMinusOf),
        VELKARO_METHOD(GetNumFp),
        VELKARO_METHOD(GetEnable),
        VELKARO_METHOD(GetBaudRate),
        VELKARO_METHOD(GetDataBits),
        VELKARO_METHOD(GetStopBits),
        VELKARO_METHOD(GetParity),
        VELKARO_METHOD(GetSWControl),
        VELKARO_METHOD(GetHWControl),
        VELKARO_METHOD(GetBit),
        VELKARO_METHOD(GetVersion),
        VELKARO_METHOD(Kill),
        VELKARO_METHOD(GetModbusID),
        VELKARO_METHOD(GetServerName),
    };
    return methods;
}

const BusMethod* FindLinkServerMethod(const QString& name) {
    static const QHash<QString, const BusMethod*> byName = [] {
        QHash<QString, const BusMethod*> index;
        for (const BusMethod& method : LinkServerBusMethods()) {
            index.insert(method.name, &method);
        }
        return index;
    }();
    return byName.value(name, nullptr);
}

}  // namespace velkaro
