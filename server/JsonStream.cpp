/*
 * Writes JSON piece by piece, with the punctuation worked out from the calls. levels_ holds one
 * entry for each open object or array, and afterKey_ tells that a key is waiting for its value;
 * BeforeValue reads both to place commas and line breaks. Text gathers in buffer_ and goes to the
 * stream when Close finds enough of it, or on Flush. Nothing checks the order of calls: in an
 * object the caller gives Key, then one value, and each Begin needs its End.
 */
#include "server/JsonStream.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/BusText.h"

namespace velkaro {

namespace {

// The stream gets the text in pieces of about this size.
constexpr std::size_t kSpillSize = 1 << 16;

}  // namespace

void JsonStream::Indent() {
    buffer_.push_back('\n');
    buffer_.append(levels_.size() * 2, ' ');
}

void JsonStream::BeforeValue() {
    // The value stands on its key's line; Key has already written the comma and the indentation.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!levels_.empty()) {
        Level& level = levels_.back();
        if (!level.empty) {
            buffer_.push_back(',');
        }
        level.empty = false;
        Indent();
    }
}

void JsonStream::BeginObject() {
    BeforeValue();
    buffer_.push_back('{');
    levels_.push_back({false, true});
}

void JsonStream::BeginArray() {
    BeforeValue();
    buffer_.push_back('[');
    levels_.push_back({true, true});
}

// Needs an open level, as back() on an empty vector is undefined.
void JsonStream::Close(char bracket) {
    const bool empty = levels_.back().empty;
    // Popped before Indent, so that the bracket lines up with the parent: closing at depth 2
    // indents by 2 spaces, not 4.
    levels_.pop_back();
    if (!empty) {
        Indent();
    }
    buffer_.push_back(bracket);
    if (levels_.empty()) {
        buffer_.push_back('\n');
    }
    // Only here is the size looked at, so a long array of numbers stays in the buffer until it
    // ends.
    Spill();
}

void JsonStream::EndObject() {
    Close('}');
}

void JsonStream::EndArray() {
    Close(']');
}

void JsonStream::Key(std::string_view name) {
    BeforeValue();
    // Member names are the program's own: plain ASCII that needs no escaping.
    buffer_.push_back('"');
    buffer_.append(name);
    buffer_.append("\": ");
    afterKey_ = true;
}

void JsonStream::Quoted(std::string_view text) {
    buffer_.push_back('"');
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass
    // for control characters.
    const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
        return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    });
    if (plain && IsValidUtf8(text)) {  // the usual name: written as it stands
        buffer_.append(text);
        buffer_.push_back('"');
        return;
    }
    const std::string valid = ValidUtf8(text);
    for (const char c : valid) {
        switch (c) {
            case '"':
                buffer_.append("\\\"");
                break;
            case '\\':
                buffer_.append("\\\\");
                break;
            case '\b':
                buffer_.append("\\b");
                break;
            case '\f':
                buffer_.append("\\f");
                break;
            case '\n':
                buffer_.append("\\n");
                break;
            case '\r':
                buffer_.append("\\r");
                break;
            case '\t':
                buffer_.append("\\t");
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    buffer_.append(escaped);
                } else {
                    buffer_.push_back(c);
                }
        }
    }
    buffer_.push_back('"');
}

void JsonStream::String(std::string_view text) {
    BeforeValue();
    Quoted(text);
}

void JsonStream::Int(int64_t value) {
    BeforeValue();
    // The longest int64_t takes 20 characters, sign included.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    buffer_.append(digits, end);
}

void JsonStream::Double(double value) {
    BeforeValue();
    if (!std::isfinite(value)) {
        buffer_.append("null");  // JSON has no infinities; loading refuses them anyway
        return;
    }
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const std::string_view text(digits, static_cast<std::size_t>(end - digits));
    buffer_.append(text);
    // 5 becomes 5.0, while 0.1 and 1e+22 already read as doubles.
    if (text.find_first_of(".e") == std::string_view::npos) {
        buffer_.append(".0");  // still a double for readers that tell the two apart
    }
}

void JsonStream::Spill() {
    if (buffer_.size() >= kSpillSize) {
        Flush();
    }
}

void JsonStream::Flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
}

}  // namespace velkaro
