/*
 * Turns typed C++ functions into a table of calls that the bus server can find by name and run
 * without knowing their parameter types. A trait for each C++ type gives its type code and how it
 * is read and appended; a template over the function pointer joins these into the two signatures
 * and one plain function that reads, runs and answers. The table is built on first use and then
 * stays constant, and the index by name holds pointers into it. The readers do not check types, so
 * the caller has to match the message against the entry's in-signature first.
 */
#include "bus/BusMethods.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/BusText.h"

namespace velkaro {

namespace {

// The bus type of each C++ type that the methods use, and how it is read from a call and
// appended to an answer. Types: VT_I4 i, VT_UI2 q, VT_BOOL b, VT_R8 and VT_DATE d, VT_BSTR s,
// VT_I8 x, VT_I1 n. The call's signature has been checked: every argument is there.
template <class T>
struct BusType;

// Wire is the type the library writes through the pointer, and it can be wider than T: dbus_bool_t
// has 32 bits, so reading straight into a bool would overwrite what lies beside it.
template <class T, int Code, class Wire>
struct PlainBusType {
    static constexpr char kCode = static_cast<char>(Code);
    static T In(DBusMessageIter* in) {
        Wire v{};
        dbus_message_iter_get_basic(in, &v);
        dbus_message_iter_next(in);
        return static_cast<T>(v);
    }
    static bool Out(DBusMessageIter* out, T x) {
        const Wire v = static_cast<Wire>(x);
        return dbus_message_iter_append_basic(out, Code, &v) != 0;
    }
};

template <>
struct BusType<int32_t> : PlainBusType<int32_t, DBUS_TYPE_INT32, dbus_int32_t> {};
template <>
struct BusType<uint16_t> : PlainBusType<uint16_t, DBUS_TYPE_UINT16, dbus_uint16_t> {};
template <>
struct BusType<bool> : PlainBusType<bool, DBUS_TYPE_BOOLEAN, dbus_bool_t> {};
template <>
struct BusType<double> : PlainBusType<double, DBUS_TYPE_DOUBLE, double> {};
template <>
struct BusType<int64_t> : PlainBusType<int64_t, DBUS_TYPE_INT64, dbus_int64_t> {};
// The bus has no 8-bit signed type: VT_I1 travels as a 16-bit one, -128 to 127.
template <>
struct BusType<int8_t> : PlainBusType<int8_t, DBUS_TYPE_INT16, dbus_int16_t> {};

// A string argument that the method only reads is read in place, in the call's own memory.
template <>
struct BusType<std::string_view> {
    // There is no Out here, so a method that returned a string_view or took one as [in, out] would
    // not compile.
    static constexpr char kCode = DBUS_TYPE_STRING;
    static std::string_view In(DBusMessageIter* in) {
        const char* text = nullptr;
        dbus_message_iter_get_basic(in, &text);
        dbus_message_iter_next(in);
        return text != nullptr ? std::string_view(text) : std::string_view();
    }
};

template <>
struct BusType<std::string> {
    static constexpr char kCode = DBUS_TYPE_STRING;
    static std::string In(DBusMessageIter* in) {
        return std::string(BusType<std::string_view>::In(in));
    }
    static bool Out(DBusMessageIter* out, const std::string& x) {
        // The bus carries only valid UTF-8. valid stays empty when x is already good, which saves
        // a copy; both strings outlive the append, so text may point into either. The library
        // takes a C string, so a zero byte inside x ends the text there.
        const std::string valid = IsValidUtf8(x) ? std::string() : ValidUtf8(x);
        const char* text = valid.empty() ? x.c_str() : valid.c_str();
        return dbus_message_iter_append_basic(out, DBUS_TYPE_STRING, &text) != 0;
    }
};

template <class P>
using Held = std::remove_cvref_t<P>;

// True for int32_t&, false for int32_t and for const std::string&, which are only read.
template <class P>
constexpr bool kInOut =
    std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;

// Left undefined, so that binding a function of another shape than the one below fails at compile
// time.
template <auto Fn>
struct Method;

template <class R, class... P, R (*Fn)(LinkServerSession&, P...)>
struct Method<Fn> {
    // One code for each parameter and a closing zero: (uint16_t, double&) gives "qd". It is static
    // because BusMethod::in points at it for the life of the program.
    static constexpr char kIn[] = {BusType<Held<P>>::kCode..., '\0'};

    // The result comes first, then the references: bool f(uint16_t, double&) gives "bd".
    static QString OutSignature() {
        QString signature(QChar(BusType<R>::kCode));
        ((kInOut<P> ? signature += QChar(BusType<Held<P>>::kCode) : signature), ...);
        return signature;
    }

    static bool Call(LinkServerSession& session, DBusMessage* call, DBusMessageIter* reply) {
        return CallWith(session, call, reply, std::index_sequence_for<P...>{});
    }

    template <std::size_t... I>
    static bool CallWith(LinkServerSession& session, DBusMessage* call, DBusMessageIter* reply,
                         std::index_sequence<I...>) {
        // With no arguments in the call the init returns false, but then the pack is empty as well
        // and nothing is read from in.
        DBusMessageIter in;
        dbus_message_iter_init(call, &in);
        // A braced list is evaluated in order: the arguments are read as they stand in the call.
        std::tuple<Held<P>...> held{BusType<Held<P>>::In(&in)...};
        // std::get on held yields an lvalue, so a reference parameter binds to the tuple's own
        // element and what Fn writes there is appended next. The appends go left to right and stop
        // at the first failure; by then the function has already run.
        bool ok = BusType<R>::Out(reply, Fn(session, std::get<I>(held)...));
        ((ok = ok && OutIfInOut<P>(reply, std::get<I>(held))), ...);
        return ok;
    }

    // The [in, out] arguments follow the result.
    template <class Q>
    static bool OutIfInOut(DBusMessageIter* reply, const Held<Q>& value) {
        if constexpr (kInOut<Q>) {
            return BusType<Held<Q>>::Out(reply, value);
        } else {
            return true;
        }
    }
};

template <auto Fn>
BusMethod Bind(const char* name) {
    return {QString::fromLatin1(name), QString::fromLatin1(Method<Fn>::kIn),
            Method<Fn>::OutSignature(), Method<Fn>::kIn, &Method<Fn>::Call};
}

// The bus name is the function's own name, so renaming the function renames the method for
// clients.
#define VELKARO_METHOD(name) Bind<&velkaro::name>(#name)

}  // namespace

const std::vector<BusMethod>& LinkServerBusMethods() {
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

const BusMethod* FindLinkServerMethod(std::string_view name) {
    // std::less<> lets find take a string_view without building a string. The pointers stay valid
    // because the table is constant.
    static const std::map<std::string, const BusMethod*, std::less<>> byName = [] {
        std::map<std::string, const BusMethod*, std::less<>> index;
        for (const BusMethod& method : LinkServerBusMethods()) {
            index.emplace(method.name.toStdString(), &method);
        }
        return index;
    }();
    const auto found = byName.find(name);
    return found != byName.end() ? found->second : nullptr;
}

}  // namespace velkaro
