/*
 * Answers the points interface at one fixed path and sends its two signals. Serve checks a call's
 * signature, reads the arguments, lets a function on the session do the work and marshals the
 * resulting rows through the append helpers. Writes and transactions take another path: the call
 * is moved into a callback and answered when the request ends. A single-shot timer, started by
 * Start and started again by each SendChanges, sends the changed points and then the new log
 * entries, unless the connection is still busy with earlier output.
 */
#include "bus/PointsObject.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "automation/LogMethods.h"
#include "automation/PointsMethods.h"
#include "automation/PointsTransact.h"
#include "automation/PointsWrite.h"
#include "automation/TypeLibrary.h"
#include "interface/Velkaro2_TLB.h"

namespace velkaro {

namespace {

// Appends each value of a struct in turn; false when the library refuses one.
class Appender {
  public:
    explicit Appender(DBusMessageIter* into) : into_(into) {}
    // The library reads as many bytes through &value as type calls for, so T must have exactly
    // that width: a DBUS_TYPE_BOOLEAN needs a 32-bit dbus_bool_t, a DBUS_TYPE_BYTE a one-byte
    // value.
    template <class T>
    Appender& operator()(int type, T value) {
        // After the first failure the rest of a chain does nothing, so a single ok() at its end
        // covers all of it.
        ok_ = ok_ && dbus_message_iter_append_basic(into_, type, &value) != 0;
        return *this;
    }
    // Gives the string its type code itself. The text must be valid UTF-8, as the bus requires,
    // and ends at its first zero byte.
    Appender& operator()(const std::string& text) {
        const char* chars = text.c_str();
        return (*this)(DBUS_TYPE_STRING, chars);
    }
    bool ok() const { return ok_; }

  private:
    DBusMessageIter* into_;
    bool ok_ = true;
};

// An array of structs, each filled by fill(Appender&, row).
template <class Row, class Fill>
bool AppendRows(DBusMessageIter* out, const char* rowSignature, const std::vector<Row>& rows,
                Fill fill) {
    DBusMessageIter array;
    // rowSignature describes one element, without the leading "a", and must agree with what fill
    // appends. The structs inside are opened with nullptr, because the library takes their
    // signature from their contents.
    if (dbus_message_iter_open_container(out, DBUS_TYPE_ARRAY, rowSignature, &array) == 0) {
        return false;
    }
    bool ok = true;
    for (const Row& row : rows) {
        DBusMessageIter entry;
        if (dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &entry) == 0) {
            ok = false;
            break;
        }
        Appender append(&entry);
        fill(append, row);
        ok = append.ok() && dbus_message_iter_close_container(&array, &entry) != 0;
        if (!ok) {
            break;
        }
    }
    // An abandoned container leaves the message unfit to be sent, so the false has to be passed on
    // up to whoever would send it.
    if (!ok) {
        dbus_message_iter_abandon_container_if_open(out, &array);
        return false;
    }
    return dbus_message_iter_close_container(out, &array) != 0;
}

bool AppendValueRows(DBusMessageIter* out, const std::vector<PointValueRow>& rows) {
    // The order and types of these fields are the wire format; a change here needs the same change
    // in kValueRowSignature. The braces around RealValue make the compiler refuse a source type
    // that would not fit.
    return AppendRows(out, kValueRowSignature, rows, [](Appender& a, const PointValueRow& r) {
        a(DBUS_TYPE_UINT16, r.ID)(DBUS_TYPE_DOUBLE, r.Value)(
            DBUS_TYPE_UINT64, dbus_uint64_t{r.RealValue})(DBUS_TYPE_UINT16, r.Quality)(
            DBUS_TYPE_DOUBLE, r.TimeStamp);
    });
}

bool AppendConfigRows(DBusMessageIter* out, const std::vector<PointConfigRow>& rows) {
    // The 24 fields stand in the order of kConfigRowSignature. Those given without a type code are
    // strings and go through the string overload.
    return AppendRows(out, kConfigRowSignature, rows, [](Appender& a, const PointConfigRow& r) {
        a(DBUS_TYPE_UINT16, r.ID)(r.TagName)(DBUS_TYPE_INT32, r.COMPort)(
            DBUS_TYPE_INT32, r.ModbusID)(DBUS_TYPE_INT32, r.RegisterType)(
            DBUS_TYPE_INT32, r.Address)(DBUS_TYPE_DOUBLE, r.Mult)(DBUS_TYPE_DOUBLE, r.Delta)(
            DBUS_TYPE_INT32, r.Accuracy)(r.RequestToRead)(DBUS_TYPE_INT32, r.BaudRate)(
            DBUS_TYPE_INT32, r.StopBits)(DBUS_TYPE_INT32, r.DataBits)(DBUS_TYPE_INT32, r.Parity)(
            DBUS_TYPE_INT32, r.SWControl)(DBUS_TYPE_INT32, r.HWControl)(r.Format)(r.WordOrder)(
            r.ByteOrder)(DBUS_TYPE_INT32, r.Bit)(
            DBUS_TYPE_INT32, r.BitWidth)(r.Unit)(r.Description)(r.WriteFunction);
    });
}

bool AppendPortRows(DBusMessageIter* out, const std::vector<PortDeviceRow>& rows) {
    return AppendRows(out, kPortRowSignature, rows, [](Appender& a, const PortDeviceRow& r) {
        a(DBUS_TYPE_INT32, r.PortNumber)(r.Device);
    });
}

bool AppendEntryRows(DBusMessageIter* out, const std::vector<LogEntryRow>& rows) {
    return AppendRows(out, kLogEntrySignature, rows, [](Appender& a, const LogEntryRow& r) {
        a(DBUS_TYPE_UINT64, dbus_uint64_t{r.Sequence})(DBUS_TYPE_DOUBLE, r.TimeStamp)(r.Text)(
            DBUS_TYPE_BYTE, r.Priority)(r.Port)(DBUS_TYPE_BYTE, r.Slave)(DBUS_TYPE_INT32,
                                                                         dbus_int32_t{r.Code});
    });
}

// A struct inside out, filled by fill(Appender&, DBusMessageIter*).
template <class Fill>
bool AppendStruct(DBusMessageIter* out, Fill fill) {
    // fill gets the appender for basic values and the iterator for nested containers. Both write
    // at the same position, so values appear in the order in which fill handles them.
    DBusMessageIter entry;
    if (dbus_message_iter_open_container(out, DBUS_TYPE_STRUCT, nullptr, &entry) == 0) {
        return false;
    }
    Appender append(&entry);
    // Both results are needed: fill reports on its nested containers, while ok() also covers a
    // basic value that failed without fill looking.
    const bool filled = fill(append, &entry) && append.ok();
    if (!filled) {
        dbus_message_iter_abandon_container_if_open(out, &entry);
        return false;
    }
    return dbus_message_iter_close_container(out, &entry) != 0;
}

struct ExceptionCount {
    uint8_t code;
    uint64_t count;
};

// (ttttttttxxxxa(yt)): the counts, the response times in microseconds, the exceptions by code.
bool AppendCounts(DBusMessageIter* out, const TransactionCounts& c) {
    return AppendStruct(out, [&c](Appender& a, DBusMessageIter* in) {
        // Takes the number of ticks as it is and converts nothing, so the durations must already
        // count in microseconds.
        const auto micros = [](auto d) { return static_cast<dbus_int64_t>(d.count()); };
        a(DBUS_TYPE_UINT64, dbus_uint64_t{c.Requests})(
            DBUS_TYPE_UINT64, dbus_uint64_t{c.GoodAnswers})(DBUS_TYPE_UINT64,
                                                            dbus_uint64_t{c.MissedAnswers})(
            DBUS_TYPE_UINT64, dbus_uint64_t{c.CrcErrors})(DBUS_TYPE_UINT64,
                                                          dbus_uint64_t{c.Exceptions})(
            DBUS_TYPE_UINT64, dbus_uint64_t{c.DroppedFrames})(DBUS_TYPE_UINT64,
                                                              dbus_uint64_t{c.LineErrors})(
            DBUS_TYPE_UINT64, dbus_uint64_t{c.Responses})(DBUS_TYPE_INT64, micros(c.ResponseLast))(
            DBUS_TYPE_INT64, micros(c.ResponseMin))(DBUS_TYPE_INT64, micros(c.ResponseMax))(
            DBUS_TYPE_INT64, micros(c.ResponseMean()));
        // The index in ExceptionsByCode is the code itself, and codes with a count of 0 are left
        // out: only 5 at index 2 gives the one pair (2, 5). With no exceptions the array is sent
        // empty, which keeps the signature the same.
        std::vector<ExceptionCount> codes;
        for (std::size_t code = 0; code < c.ExceptionsByCode.size(); ++code) {
            if (c.ExceptionsByCode[code] != 0) {
                codes.push_back({static_cast<uint8_t>(code), c.ExceptionsByCode[code]});
            }
        }
        return a.ok() && AppendRows(in, "(yt)", codes, [](Appender& e, const ExceptionCount& x) {
                   e(DBUS_TYPE_BYTE, x.code)(DBUS_TYPE_UINT64, dbus_uint64_t{x.count});
               });
    });
}

// The ports and the slaves of GetStatistics, as two arrays.
bool AppendStatistics(DBusMessageIter* out, const std::vector<PortStatistics>& ports) {
    // This signature repeats by hand the struct that AppendCounts writes, here between the port
    // number and the passes with their last and mean times. A field added to AppendCounts has to
    // be added here, in the slaves' signature below and in the interface's description.
    DBusMessageIter array;
    if (dbus_message_iter_open_container(out, DBUS_TYPE_ARRAY, "(i(ttttttttxxxxa(yt))txx)",
                                         &array) == 0) {
        return false;
    }
    bool ok = true;
    for (const PortStatistics& port : ports) {
        ok = ok && AppendStruct(&array, [&port](Appender& a, DBusMessageIter* in) {
                 a(DBUS_TYPE_INT32, dbus_int32_t{port.PortNumber});
                 // The counts are a nested struct, so they wait until the port number is known to
                 // be in. The new Appender then continues on the same iterator, right behind that
                 // struct.
                 return a.ok() && AppendCounts(in, port.Counts) &&
                        Appender(in)(DBUS_TYPE_UINT64, dbus_uint64_t{port.Passes})(
                            DBUS_TYPE_INT64, static_cast<dbus_int64_t>(port.PassLast.count()))(
                            DBUS_TYPE_INT64, static_cast<dbus_int64_t>(port.PassMean().count()))
                            .ok();
             });
    }
    // The close stands to the left of &&, so the array is closed even after a row has failed; the
    // other way round it would stay open.
    ok = dbus_message_iter_close_container(out, &array) != 0 && ok;
    if (!ok || dbus_message_iter_open_container(out, DBUS_TYPE_ARRAY, "(iy(ttttttttxxxxa(yt))bdd)",
                                                &array) == 0) {
        return false;
    }
    // The slaves of all ports go into one flat array, each row with its port's number: two ports
    // with 3 and 2 slaves give 5 rows, and a client matches them to the first array by that
    // number.
    for (const PortStatistics& port : ports) {
        for (const SlaveStatistics& slave : port.Slaves) {
            ok = ok && AppendStruct(&array, [&](Appender& a, DBusMessageIter* in) {
                     a(DBUS_TYPE_INT32, dbus_int32_t{port.PortNumber})(DBUS_TYPE_BYTE,
                                                                       slave.ModbusID);
                     // A bool has to be widened first, since the library reads 32 bits for a
                     // DBUS_TYPE_BOOLEAN.
                     const dbus_bool_t online = slave.Online ? TRUE : FALSE;
                     return a.ok() && AppendCounts(in, slave.Counts) &&
                            Appender(in)(DBUS_TYPE_BOOLEAN, online)(
                                DBUS_TYPE_DOUBLE, slave.OfflineSince)(DBUS_TYPE_DOUBLE,
                                                                      slave.LastGoodAnswer)
                                .ok();
                 });
        }
    }
    return dbus_message_iter_close_container(out, &array) != 0 && ok;
}

// At most this many IDs a ReadPoints call: their rows (40 bytes each) fill 2.5 MiB, far below what
// a bus daemon takes in one message (32 MiB by default); a longer list can only ask for the
// same points again.
constexpr std::size_t kMaxReadIDs = 65536;
// What one answer may hold: the bus daemon's default limit of a message, less room for its
// header. A daemon that gets a larger one cuts the sender's connection.
constexpr std::size_t kMaxAnswerBytes = (32u << 20) - (64u << 10);

// The marshalled size of the configuration rows, or a little more: the fixed fields with their
// padding, and the two strings.
std::size_t ConfigRowsBytes(const std::vector<PointConfigRow>& rows) {
    // The 13 integers take 52 bytes, the two doubles 16, the ID 2, and the length and end mark of
    // 8 strings 40. That makes 110, and the rest of the 192 covers alignment. A row with 100 bytes
    // of text counts as 292, so 114688 such rows just reach kMaxAnswerBytes. Fields added to the
    // row use up this margin.
    constexpr std::size_t kFixedPerRow = 192;
    std::size_t bytes = 0;
    for (const PointConfigRow& r : rows) {
        bytes += kFixedPerRow + r.TagName.size() + r.RequestToRead.size() + r.Format.size() +
                 r.WordOrder.size() + r.ByteOrder.size() + r.Unit.size() + r.Description.size() +
                 r.WriteFunction.size();
    }
    return bytes;
}

// The IDs of a call whose signature is "aq".
std::vector<uint16_t> IDsOf(DBusMessage* message) {
    DBusMessageIter args;
    DBusMessageIter array;
    // False for a message without arguments; an empty list is then the answer.
    if (dbus_message_iter_init(message, &args) == 0) {
        return {};
    }
    dbus_message_iter_recurse(&args, &array);
    // The library hands out a pointer into the message and a count of elements, not bytes. The IDs
    // are copied, so the result does not depend on the message, and their order and any duplicates
    // are kept.
    const uint16_t* IDs = nullptr;
    int count = 0;
    dbus_message_iter_get_fixed_array(&array, &IDs, &count);
    return count > 0 ? std::vector<uint16_t>(IDs, IDs + count) : std::vector<uint16_t>{};
}

// The first two arguments of a call of signature "qd" or "qt".
template <class Value>
void ArgumentsOf(DBusMessage* message, uint16_t& ID, Value& value) {
    // Value must be the wire type itself, double for "d" and dbus_uint64_t for "t", as the library
    // writes 8 bytes through the pointer. Nothing is checked here: the signature must have been
    // matched before.
    DBusMessageIter args;
    dbus_message_iter_init(message, &args);
    dbus_message_iter_get_basic(&args, &ID);
    dbus_message_iter_next(&args);
    dbus_message_iter_get_basic(&args, &value);
}

// The arguments of a call of signature "iyayu": port, slave, PDU, timeout.
struct TransactArguments {
    dbus_int32_t port = 0;
    uint8_t slave = 0;
    std::vector<uint8_t> pdu;
    dbus_uint32_t timeout = 0;
};

TransactArguments TransactArgumentsOf(DBusMessage* message) {
    TransactArguments a;
    DBusMessageIter args;
    DBusMessageIter array;
    dbus_message_iter_init(message, &args);
    dbus_message_iter_get_basic(&args, &a.port);
    dbus_message_iter_next(&args);
    dbus_message_iter_get_basic(&args, &a.slave);
    dbus_message_iter_next(&args);
    // Recursing opens the array on its own iterator and leaves args on the array as a whole, so
    // the next step on args passes over all the bytes and lands on the timeout.
    dbus_message_iter_recurse(&args, &array);
    const uint8_t* bytes = nullptr;
    int count = 0;
    dbus_message_iter_get_fixed_array(&array, &bytes, &count);
    // An empty PDU leaves pdu empty, and bytes is not looked at.
    if (count > 0) {
        a.pdu.assign(bytes, bytes + count);
    }
    dbus_message_iter_next(&args);
    dbus_message_iter_get_basic(&args, &a.timeout);
    return a;
}

bool AppendBytes(DBusMessageIter* out, const std::vector<uint8_t>& bytes) {
    DBusMessageIter array;
    if (dbus_message_iter_open_container(out, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE_AS_STRING, &array) ==
        0) {
        return false;
    }
    // The library wants the address of the pointer to the data, not the pointer; it then copies
    // the whole block in one step.
    const uint8_t* data = bytes.data();
    if (dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_BYTE, &data,
                                             static_cast<int>(bytes.size())) == 0) {
        dbus_message_iter_abandon_container_if_open(out, &array);
        return false;
    }
    return dbus_message_iter_close_container(out, &array) != 0;
}

}  // namespace

PointsObject::PointsObject(BusConnection& connection, LinkServerSession& session, QObject* parent)
    : QObject(parent), connection_(connection), session_(session) {
    // Each pass starts the timer again itself, with an interval that can differ from the last one,
    // so timeouts cannot pile up behind a slow pass.
    changes_.setSingleShot(true);
    connect(&changes_, &QTimer::timeout, this, [this] { SendChanges(); });
}

PointsObject::~PointsObject() {
    // Stays false when Start found the path taken, so that another object's registration is not
    // removed. The connection is only referred to and has to outlive this object.
    if (registered_) {
        connection_.RemoveObject(tlb::kPointsObjectPath);
    }
}

bool PointsObject::Start(std::string* error) {
    if (!connection_.AddObject(tlb::kPointsObjectPath, [this](BusCall& call) { Serve(call); })) {
        if (error != nullptr) {
            *error = std::string("the path ") + tlb::kPointsObjectPath + " is taken";
        }
        return false;
    }
    registered_ = true;
    // What was logged before the object stood is for RecentEntries, not for the signal.
    lastEntry_ = LastEntry(session_);
    // Only the first wait uses the default; from then on SendChanges asks the session's database
    // for its interval.
    changes_.start(PointDatabase::kDefaultChangeInterval);
    return true;
}

void PointsObject::Serve(BusCall& call) {
    // The argument readers rely on the types being right, so each branch calls TakesSignature
    // before it reads anything. The answers are gathered before Reply, and the fillers only
    // marshal them, mostly from locals that they refer to.
    const std::string_view interface = tlb::kPointsInterface;
    if (call.Calls(kIntrospectableInterface, "Introspect")) {
        if (call.TakesSignature("")) {
            const std::string text = PointsIntrospection();
            call.Reply([&text](DBusMessageIter* out) { return Appender(out)(text).ok(); });
        }
    } else if (call.Calls(interface, "ReadPoints")) {
        if (call.TakesSignature("aq")) {
            const std::vector<uint16_t> IDs = IDsOf(call.message());
            // Exactly 65536 IDs still pass and 65537 are refused, before any point is read.
            if (IDs.size() > kMaxReadIDs) {
                call.ReplyError(
                    DBUS_ERROR_LIMITS_EXCEEDED,
                    "ReadPoints takes at most " + std::to_string(kMaxReadIDs) + " IDs a call");
            } else {
                const std::vector<PointValueRow> rows = ReadPoints(session_, IDs);
                call.Reply([&rows](DBusMessageIter* out) { return AppendValueRows(out, rows); });
            }
        }
    } else if (call.Calls(interface, "ListPoints")) {
        if (call.TakesSignature("")) {
            const std::vector<PointConfigRow> rows = ListPoints(session_);
            // The size is estimated before anything is marshalled, so a configuration that is too
            // large still gets an error as its answer.
            if (ConfigRowsBytes(rows) > kMaxAnswerBytes) {
                call.ReplyError(DBUS_ERROR_LIMITS_EXCEEDED,
                                "The points' configuration does not fit in one message");
            } else {
                call.Reply([&rows](DBusMessageIter* out) { return AppendConfigRows(out, rows); });
            }
        }
    } else if (call.Calls(interface, "Write")) {
        if (call.TakesSignature("qd")) {
            Write(call, false);
        }
    } else if (call.Calls(interface, "WriteRaw")) {
        if (call.TakesSignature("qt")) {
            Write(call, true);
        }
    } else if (call.Calls(interface, "Transact")) {
        if (call.TakesSignature("iyayu")) {
            Transact(call);
        }
    } else if (call.Calls(interface, "GetStatistics")) {
        if (call.TakesSignature("")) {
            const std::vector<PortStatistics> ports = session_.Statistics();
            call.Reply([&ports](DBusMessageIter* out) { return AppendStatistics(out, ports); });
        }
    } else if (call.Calls(interface, "RecentEntries")) {
        if (call.TakesSignature("u")) {
            dbus_uint32_t count = 0;
            DBusMessageIter args;
            dbus_message_iter_init(call.message(), &args);
            dbus_message_iter_get_basic(&args, &count);
            const std::vector<LogEntryRow> rows = RecentEntries(session_, count);
            call.Reply([&rows](DBusMessageIter* out) { return AppendEntryRows(out, rows); });
        }
    } else if (call.Calls(interface, "Restart")) {
        if (call.TakesSignature("")) {
            // The restart lets the event loop run; calls meanwhile are served nested.
            const dbus_bool_t result = velkaro::Restart(session_) ? TRUE : FALSE;
            // The result is captured by value, and the reply is made only once the restart has
            // returned, so the client waits for all of it.
            call.Reply([result](DBusMessageIter* out) {
                return Appender(out)(DBUS_TYPE_BOOLEAN, result).ok();
            });
        }
    } else if (call.Calls(interface, "ListPorts")) {
        if (call.TakesSignature("")) {
            const std::vector<PortDeviceRow> rows = ListPorts(session_);
            call.Reply([&rows](DBusMessageIter* out) { return AppendPortRows(out, rows); });
        }
    } else {
        call.RefuseUnknownMethod({interface, kIntrospectableInterface});
    }
}

void PointsObject::Write(BusCall& call, bool raw) {
    uint16_t ID = 0;
    // The call is answered when the write has ended, from the main thread; if the server goes
    // first, the held call answers Failed as it goes.
    auto held = std::make_shared<BusCall>(std::move(call));
    // The callback shares ownership of the call, so the message lives as long as the callback
    // does. call has been moved from: the arguments below are read through held, and Serve must
    // not use call once Write has returned.
    WriteAnswered answered = [held](const WriteAnswer& answer) {
        const dbus_bool_t ok = answer.ok ? TRUE : FALSE;
        // A write that did not succeed is still an ordinary reply, FALSE with the reason as text,
        // and not a bus error. Clients have to look at the boolean.
        held->Reply([&](DBusMessageIter* out) {
            return Appender(out)(DBUS_TYPE_BOOLEAN, ok)(answer.reason).ok();
        });
    };
    // The two forms differ in the type of the second argument: WriteRaw carries an unsigned 64-bit
    // integer and Write a double, each read into a variable of its wire type.
    if (raw) {
        dbus_uint64_t value = 0;
        ArgumentsOf(held->message(), ID, value);
        WritePointRaw(session_, ID, value, std::move(answered));
    } else {
        double value = 0;
        ArgumentsOf(held->message(), ID, value);
        WritePoint(session_, ID, value, std::move(answered));
    }
}

void PointsObject::Transact(BusCall& call) {
    // Answered when the request has ended, from the main thread, as a write is.
    auto held = std::make_shared<BusCall>(std::move(call));
    TransactArguments a = TransactArgumentsOf(held->message());
    // Qualified because, inside this class, the plain name would find the member function Transact
    // and not the free one.
    velkaro::Transact(
        session_, a.port, a.slave, std::move(a.pdu), a.timeout,
        [held](const TransactAnswer& answer) {
            // Unlike a write, a failed request is answered with a bus error. Its name is picked by
            // comparing the text, so "queue full" and "session ended" must match what the free
            // function gives; any other text becomes INVALID_ARGS.
            if (!answer.error.empty()) {
                held->ReplyError(answer.error == "queue full"      ? DBUS_ERROR_LIMITS_EXCEEDED
                                 : answer.error == "session ended" ? DBUS_ERROR_FAILED
                                                                   : DBUS_ERROR_INVALID_ARGS,
                                 "Transact: " + answer.error);
                return;
            }
            held->Reply([&](DBusMessageIter* out) { return AppendBytes(out, answer.pdu); });
        });
}

void PointsObject::SendChanges() {
    // The interval follows the session's configuration, read anew at every start.
    const PointDatabase* database = session_.Database();
    // Without a database the default applies, so the timer keeps running and picks up the
    // configured interval once there is one.
    const int interval =
        database != nullptr ? database->ChangeInterval : PointDatabase::kDefaultChangeInterval;
    // While the bus has not taken the last batch, the changes wait and merge, and are looked at
    // again soon: a bus that reads more slowly than the points change gets fewer batches, each
    // point with its latest values, instead of a queue that grows without end.
    constexpr int kBusyRetryMs = 5;
    // Returns before anything is taken from the session, so no change or log entry is removed that
    // could not be sent yet. With an interval of 100 ms the next look is 5 ms away; with one of 2
    // ms it is 2 ms, so a retry never waits longer than a normal pass.
    if (connection_.Sending()) {
        changes_.start(std::min(kBusyRetryMs, interval));
        return;
    }
    // A batch is at least the interval after the one before it.
    changes_.start(interval);
    // With no changed points no signal goes out. The log entries are looked at in either case,
    // since they do not depend on the points.
    const std::vector<PointValueRow> rows = TakeChangedPoints(session_);
    if (!rows.empty()) {
        SendSignal("PointsChanged",
                   [&rows](DBusMessageIter* out) { return AppendValueRows(out, rows); });
    }
    SendEntries();
}

void PointsObject::SendEntries() {
    const uint64_t last = LastEntry(session_);
    if (last == lastEntry_) {
        return;
    }
    // The ring holds the latest entries only: after a long wait the oldest of them are gone,
    // and the sequence numbers show the gap.
    const std::vector<LogEntryRow> rows = EntriesAfter(session_, lastEntry_);
    // Moves on even when rows is empty, so entries that are gone are not asked for again. From 40
    // with last at 45, this pass asks for what came after 40 and the next one for what comes after
    // 45.
    lastEntry_ = last;
    if (!rows.empty()) {
        SendSignal("EntriesLogged",
                   [&rows](DBusMessageIter* out) { return AppendEntryRows(out, rows); });
    }
}

void PointsObject::SendSignal(const char* member,
                              const std::function<bool(DBusMessageIter*)>& fill) {
    // The signal names no destination, so the bus delivers it to each connection that subscribed
    // to it. The pointer is empty when the library has no memory.
    const BusMessagePtr signal(
        dbus_message_new_signal(tlb::kPointsObjectPath, tlb::kPointsInterface, member));
    if (!signal) {
        return;
    }
    DBusMessageIter out;
    dbus_message_iter_init_append(signal.get(), &out);
    // A message that could not be filled completely is dropped here, as its contents may be cut
    // off in the middle. The caller is not told, and the timer goes on as before.
    if (fill(&out)) {
        connection_.Send(signal.get());
    }
}

}  // namespace velkaro
