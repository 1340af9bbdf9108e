/*
 * Two kinds of write, a scaled value and a raw one, take the same path: WritablePoint finds the
 * point or answers why not, a range check follows, and QueueWrite hands the raw value to the
 * session's coil or register queue. A step that stops the write calls answered itself, so its
 * caller just returns. Once the request is queued, the result handler answers through AnswerOf.
 */
#include "automation/PointsWrite.h"

#include <optional>

#include "interface/PointScaling.h"

namespace velkaro {

namespace {

// Tells only discrete inputs apart and calls every other kind an input register, so it is right
// only after coils and holding registers have been ruled out, as WritablePoint does. The text
// begins with "unknown point" because clients are promised a fixed set of openings.
std::string NotWritable(uint16_t ID, const PointRecord& point) {
    const char* kind =
        point.RegisterKind == kDiscreteInputs ? "a discrete input" : "an input register";
    return "unknown point: " + std::to_string(ID) + " is " + kind +
           ", and only coils and holding registers take writes";
}

// Asked only for a request that was not queued. Any refusal but a full queue reads as an unknown
// point, and so would a kind added later.
WriteAnswer RefusalAnswer(QueueRefusal refusal) {
    switch (refusal) {
        case QueueRefusal::QueueFull:
            return {false, "queue full: the port has too many requests waiting"};
        case QueueRefusal::None:
            return {true, ""};
        default:
            return {false, "unknown point"};
    }
}

// The raw values that the point's layout takes, in words.
std::string RawRange(const PointRecord& point) {
    // A coil is settled before its layout counts. Otherwise a field width wins over the format: a
    // width of 4 gives "of a 4-bit field" even when the format is uint16.
    const ValueLayout& layout = point.Layout;
    if (point.RegisterKind == kCoils ||
        (layout.Format == PointFormat::Uint16 && layout.FieldWidth == 0)) {
        return "from 0 to 65535";
    }
    if (layout.FieldWidth != 0) {
        return "of a " + std::to_string(layout.FieldWidth) + "-bit field";
    }
    return "of " + std::string(InfoOf(layout.Format).Name);
}

// With a plain uint16 point and 70000 this reads "out of range: no raw value from 0 to 65535 gives
// 70000.000000", as std::to_string prints six decimals.
std::string OutOfRangeReason(const PointRecord& point, double Value) {
    return "out of range: no raw value " + RawRange(point) + " gives " + std::to_string(Value);
}

// Queues the raw value for the point and has answered told how it ended. A scaled write
// (rawFor) is converted anew should a restart carry it to a point scaled otherwise, and one
// that point cannot take is answered outOfRange.
void QueueWrite(LinkServerSession& session, uint16_t ID, uint64_t raw, WriteAnswered answered,
                RawValueRule rawFor = {}, std::string outOfRange = {}) {
    OnDemandQueues* queues = session.Queues();
    const PointRecord* point = FindPoint(session, ID);
    if (queues == nullptr || point == nullptr) {
        answered({false, queues == nullptr ? "session ended" : "unknown point"});
        return;
    }
    // Holds its own copies of answered and the text, since it runs after this function has
    // returned. Raw writes leave outOfRange empty and so get the general wording of AnswerOf.
    ResultHandler told = [answered, outOfRange](const RequestResult& result) {
        if (result.Outcome == RequestOutcome::OutOfRange && !outOfRange.empty()) {
            answered({false, outOfRange + " as the restarted session scales the point"});
            return;
        }
        answered(AnswerOf(result));
    };
    const Queued queued =
        point->RegisterKind == kCoils
            ? queues->QueueCoilWrite(ID, raw, std::move(told), std::move(rawFor))
            : queues->QueueRegisterWrite(ID, raw, std::move(told), std::move(rawFor));
    // The handler took a copy of answered, so the original can still be called here although told
    // has been moved away.
    if (!queued) {
        answered(RefusalAnswer(queued.Refusal));
    }
}

// The point if it takes writes; else answered is told why not, and nullptr comes back.
const PointRecord* WritablePoint(LinkServerSession& session, uint16_t ID,
                                 const WriteAnswered& answered) {
    // Checked before the point, so that an ended session is reported as such and not as an unknown
    // point.
    if (session.Queues() == nullptr) {
        answered({false, "session ended"});
        return nullptr;
    }
    const PointRecord* point = FindPoint(session, ID);
    if (point == nullptr) {
        answered({false, "unknown point"});
        return nullptr;
    }
    if (point->RegisterKind != kCoils && point->RegisterKind != kHoldingRegisters) {
        answered({false, NotWritable(ID, *point)});
        return nullptr;
    }
    return point;
}

}  // namespace

void WritePoint(LinkServerSession& session, uint16_t ID, double Value, WriteAnswered answered) {
    const PointRecord* point = WritablePoint(session, ID, answered);
    if (point == nullptr) {
        return;
    }
    // Converted before queuing, so that a value without a raw counterpart is answered at once and
    // takes no place in the queue.
    const std::optional<uint64_t> raw = RawValueToWrite(*point, Value);
    if (!raw) {
        answered({false, OutOfRangeReason(*point, Value)});
        return;
    }
    // The raw value fits the scaling of now. ScaledWrite keeps the value as the client gave it,
    // from which a new raw value can be worked out after a restart.
    QueueWrite(session, ID, *raw, std::move(answered), ScaledWrite(Value),
               OutOfRangeReason(*point, Value));
}

void WritePointRaw(LinkServerSession& session, uint16_t ID, uint64_t Value,
                   WriteAnswered answered) {
    const PointRecord* point = WritablePoint(session, ID, answered);
    if (point == nullptr) {
        return;
    }
    // Chooses the wording only; TakesRawValue decides. A refused 16 for a 4-bit field reads "a raw
    // value is one of a 4-bit field, not 16".
    const bool plain =
        point->RegisterKind == kCoils ||
        (point->Layout.Format == PointFormat::Uint16 && point->Layout.FieldWidth == 0);
    if (!TakesRawValue(Value, point->Layout, point->RegisterKind == kCoils)) {
        answered({false, "out of range: a raw value is " +
                             (plain ? std::string("0 to 65535") : "one " + RawRange(*point)) +
                             ", not " + std::to_string(Value)});
        return;
    }
    // No conversion rule goes along: a raw value does not depend on the scaling.
    QueueWrite(session, ID, Value, std::move(answered));
}

WriteAnswer AnswerOf(const RequestResult& result) {
    switch (result.Outcome) {
        case RequestOutcome::Confirmed:
            return {true, ""};
        case RequestOutcome::Refused:
            return {false, "refused with exception code " + std::to_string(result.ExceptionCode)};
        case RequestOutcome::NoAnswer:
            return {false, "no answer: the slave did not answer the write twice"};
        case RequestOutcome::Unconfirmed:
            // The slave may have taken it: it is not sent again.
            return {false, "session ended: the write was sent, but its slave had not confirmed it"};
        case RequestOutcome::OutOfRange:
            return {false,
                    "out of range: the point as the restarted session has it takes no such "
                    "value"};
        // Takes in Dropped and whatever outcome has no case above. A new outcome for a request
        // that did go out needs its own case, or the client is told that it was not sent.
        default:
            return {false, "session ended: the write was not sent"};
    }
}

}  // namespace velkaro
