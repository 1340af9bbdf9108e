// A JSON document written as it is made, for documents too large to build in memory first
// (the plan of 65535 points is some 30 MB of text). The layout is that of a two-space
// indented dump: one member or element a line, empty arrays as [].
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

class JsonStream {
  public:
    explicit JsonStream(std::ostream& out) : out_(out) {}
    ~JsonStream() { Flush(); }
    JsonStream(const JsonStream&) = delete;
    JsonStream& operator=(const JsonStream&) = delete;

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The name of the next member of the object that is open.
    void Key(std::string_view name);

    // Texts that are not well-formed UTF-8 are written with U+FFFD for each stray byte.
    void String(std::string_view text);
    void Int(int64_t value);
    // The shortest form that reads back as the same double; a whole number keeps ".0".
    void Double(double value);
    // An array of numbers, one a line.
    template <typename Integers>
    void IntArray(const Integers& values) {
        BeginArray();
        for (const auto v : values) {
            Int(v);
        }
        EndArray();
    }

    // Hands what is buffered to the stream.
    void Flush();

  private:
    struct Level {
        bool array = false;
        bool empty = true;
    };
    // Before a value: the separator and indentation its place in the document needs.
    void BeforeValue();
    void Close(char bracket);
    void Indent();
    void Quoted(std::string_view text);
    void Spill();

    std::ostream& out_;
    std::string buffer_;
    std::vector<Level> levels_;
    bool afterKey_ = false;
};

}  // namespace velkaro
