/*
 * Converts between the bus's values and the JSON carried over MQTT. Outward, StatePayload renders
 * a reading; inward, ParseWriteRequest turns a set message into a WriteRequest or an error text,
 * and malformed JSON does not make it throw. Once a write has ended, OutcomeOfReply sorts the
 * server's answer by its opening words, or BridgeOutcome wraps the bridge's own keyword, and
 * ResultPayload renders either one beside what was asked. The functions keep no state between
 * calls, and both renderers end in Dump, so text is treated alike in states and results.
 */
#include "clients/velkaro-mqtt/Payload.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "clients/lib/PointTexts.h"
#include "interface/PointCodes.h"

namespace velkaro::mqtt {

namespace {

using nlohmann::json;

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Texts from the bus are UTF-8; anything else would still never stop a publication.
std::string Dump(const json& payload) {
    // The library's default handler throws on an invalid UTF-8 byte; replace writes U+FFFD in its
    // place. The -1 keeps the JSON on one line.
    return payload.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The outcomes that the server's reasons begin with, in the order they are tried.
struct ReasonPrefix {
    std::string_view prefix;
    std::string_view result;
};
constexpr ReasonPrefix kServerReasons[] = {
    {"refused with exception code ", "refused"},
    {"no answer", "no answer"},
    {"out of range", "out of range"},
    {"unknown point", "unknown point"},
    {"queue full", "queue full"},
    {"session ended", "session ended"},
};

}  // namespace

std::string StatePayload(const PointInfo& point, const PointReading& reading) {
    json payload = {{"id", reading.ID},
                    {"value", reading.Value},
                    {"raw", reading.RealValue},
                    {"quality", reading.Quality},
                    {"good", reading.Quality == 0}};
    const auto ts = client::UtcTimeText(reading.TimeStamp);
    // "ts" stays in the object as null when there is no time, whereas an empty unit or description
    // is left out altogether.
    payload["ts"] = ts ? json(*ts) : json(nullptr);
    if (!point.Unit.empty()) {
        payload["unit"] = point.Unit;
    }
    if (!point.Description.empty()) {
        payload["description"] = point.Description;
    }
    return Dump(payload);
}

// Other non-zero qualities still count as holding a value; StatePayload marks those with "good"
// false.
bool HasValue(const PointReading& reading) {
    return reading.Quality != kQualityNotReadYet && reading.Quality != kQualityUnknownID;
}

ParsedWrite ParseWriteRequest(std::string_view payload) {
    const std::string_view text = Trim(payload);
    if (text.empty()) {
        return {std::nullopt, "empty payload"};
    }
    // A plain number is read without regard to the locale, as JSON numbers are.
    double number = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Only a number that fills the whole text counts: "12.5" ends here, while "12.5 kW" stops at
    // the space and goes on to the JSON parser, which rejects it. "1e999" is out of range and
    // takes the same way.
    if (ec == std::errc() && end == text.data() + text.size()) {
        // from_chars also accepts "inf" and "nan", which must not reach a device as a value.
        if (!std::isfinite(number)) {
            return {std::nullopt, "the value is not a finite number"};
        }
        return {WriteRequest{false, number, 0}, ""};
    }
    // With exceptions off, malformed text yields a discarded value, which is neither boolean nor
    // object and so falls into the error below.
    const json document = json::parse(text, nullptr, false);
    if (document.is_boolean()) {
        return {WriteRequest{false, document.get<bool>() ? 1.0 : 0.0, 0}, ""};
    }
    if (!document.is_object()) {
        return {std::nullopt, "not a number, nor a JSON object with \"value\" or \"raw\""};
    }
    const bool hasValue = document.contains("value");
    const bool hasRaw = document.contains("raw");
    // Equal flags mean both keys or neither, so past this point exactly one is there and the
    // lookups on the const document are valid.
    if (hasValue == hasRaw) {
        return {std::nullopt, "the object needs either \"value\" or \"raw\""};
    }
    if (hasValue) {
        const json& value = document["value"];
        if (value.is_boolean()) {
            return {WriteRequest{false, value.get<bool>() ? 1.0 : 0.0, 0}, ""};
        }
        if (!value.is_number()) {
            return {std::nullopt, "\"value\" is not a number"};
        }
        return {WriteRequest{false, value.get<double>(), 0}, ""};
    }
    const json& raw = document["raw"];
    // The parser keeps a whole number as unsigned only when it has no sign, fraction or exponent
    // and fits 64 bits. So -1, 1.0 and 18446744073709551616 are refused, and a bit pattern never
    // loses digits by passing through a double.
    if (!raw.is_number_unsigned()) {
        return {std::nullopt, "\"raw\" is not an integer from 0 to 18446744073709551615"};
    }
    return {WriteRequest{true, 0.0, raw.get<uint64_t>()}, ""};
}

WriteOutcome OutcomeOfReply(bool ok, std::string_view reason) {
    if (ok) {
        return {"confirmed", std::nullopt, std::string(reason), std::nullopt};
    }
    for (const ReasonPrefix& known : kServerReasons) {
        // substr shortens to what is there, so a reason shorter than the prefix simply does not
        // match.
        if (reason.substr(0, known.prefix.size()) != known.prefix) {
            continue;
        }
        WriteOutcome outcome{std::string(known.result), std::nullopt, std::string(reason),
                             std::nullopt};
        if (known.result == "refused") {
            int code = 0;
            const std::string_view digits = reason.substr(known.prefix.size());
            const auto [end, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), code);
            // For "refused with exception code 2 (text)" the digits begin at "2", parsing stops at
            // the space and the code is 2. Without a digit, or with a number too large for int,
            // the outcome stays "refused" but has no code.
            if (ec == std::errc() && end != digits.data()) {
                outcome.code = code;
            }
        }
        return outcome;
    }
    return {"failed", std::nullopt, std::string(reason), std::nullopt};
}

WriteOutcome BridgeOutcome(std::string_view result, std::string_view reason) {
    return {std::string(result), std::nullopt, std::string(reason), std::nullopt};
}

std::string ResultPayload(const WriteOutcome& outcome, const std::optional<WriteRequest>& asked) {
    json payload = {{"result", outcome.result}};
    if (outcome.code) {
        payload["code"] = *outcome.code;
    }
    if (!outcome.reason.empty()) {
        payload["reason"] = outcome.reason;
    }
    // OutcomeOfReply leaves written empty even for a confirmed write. Unless the caller fills it
    // in, the payload repeats the request, with only the one form that was asked.
    if (outcome.written) {
        payload["value"] = outcome.written->value;
        payload["raw"] = outcome.written->raw;
    } else if (asked) {
        if (asked->raw) {
            payload["raw"] = asked->rawValue;
        } else {
            payload["value"] = asked->value;
        }
    }
    return Dump(payload);
}

}  // namespace velkaro::mqtt
