/*
 * Puts together the introspection documents that the server's objects give out, as plain text and
 * without an XML parser. Two interface files are built into the program as byte arrays;
 * InterfaceElement cuts single interfaces out of them, and each builder sets these between the
 * common header, the standard interfaces and the closing tag.
 */
#include "automation/TypeLibrary.h"

#include <cstddef>

#include "interface/Velkaro2_TLB.h"

namespace velkaro {

namespace generated {
// The file's bytes, written by the build into TypeLibraryXml.cpp.
extern const unsigned char kTypeLibraryXml[];
// The size comes separately because an array declared without a bound has no sizeof here.
extern const std::size_t kTypeLibraryXmlSize;
extern const unsigned char kPointsXml[];
extern const std::size_t kPointsXmlSize;
}  // namespace generated

namespace {

// Leaves the outer node element open; each builder has to append its closing tag last.
constexpr std::string_view kHeader =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
    "<node>\n";

// Every object answers these; the peer interface is the bus library's own.
constexpr std::string_view kStandardInterfaces =
    "  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
    "    <method name=\"Introspect\">\n"
    "      <arg name=\"xml_data\" type=\"s\" direction=\"out\"/>\n"
    "    </method>\n"
    "  </interface>\n"
    "  <interface name=\"org.freedesktop.DBus.Peer\">\n"
    "    <method name=\"Ping\"/>\n"
    "    <method name=\"GetMachineId\">\n"
    "      <arg name=\"machine_uuid\" type=\"s\" direction=\"out\"/>\n"
    "    </method>\n"
    "  </interface>\n";

// An interface that the file does not hold adds just an empty line, with no error, so a name that
// differs from the file's goes unnoticed here.
void AppendElement(std::string& document, std::string_view interfaceName,
                   std::string_view file = TypeLibraryXml()) {
    document += InterfaceElement(file, interfaceName);
    document += '\n';
}

// The name goes in as it stands, without XML escaping, so it must hold no quote, ampersand or
// angle bracket.
void AppendChild(std::string& document, std::string_view name) {
    document += "  <node name=\"";
    document += name;
    document += "\"/>\n";
}

}  // namespace

// A view of static bytes: valid as long as the program runs, and bounded by the size, not by a
// terminating zero.
std::string_view TypeLibraryXml() {
    return {reinterpret_cast<const char*>(generated::kTypeLibraryXml),
            generated::kTypeLibraryXmlSize};
}

std::string_view PointsXml() {
    return {reinterpret_cast<const char*>(generated::kPointsXml), generated::kPointsXmlSize};
}

// Finds the opening tag by its exact text, with name as its only attribute. The closing quote is
// part of the search, so asking for "A.B" does not find "A.BC". The result points into text and
// must not outlive it.
std::string_view InterfaceElement(std::string_view text, std::string_view interfaceName) {
    const std::string opening = "<interface name=\"" + std::string(interfaceName) + "\">";
    constexpr std::string_view kClosing = "</interface>";
    const std::size_t open = text.find(opening);
    if (open == std::string_view::npos) {
        return {};
    }
    // Searched from the opening tag on, so that the end of an earlier interface is not taken.
    const std::size_t close = text.find(kClosing, open);
    if (close == std::string_view::npos) {
        return {};
    }
    // Goes back to the start of the line to keep the indentation: with a line break at 6 and the
    // tag at 9, the cut begins at 7. Without a line break before the tag it begins at 0.
    const std::size_t lineStart = text.rfind('\n', open);
    const std::size_t begin = lineStart == std::string_view::npos ? 0 : lineStart + 1;
    return text.substr(begin, close + kClosing.size() - begin);
}

std::string LinkServerIntrospection() {
    std::string document(kHeader);
    AppendElement(document, tlb::kLinkServerInterface);
    AppendElement(document, tlb::kUnknownInterface);
    document += kStandardInterfaces;
    document += "</node>\n";
    return document;
}

// Each number becomes the name of a child node, in the order given: 3 and 7 give the children "3"
// and "7".
std::string ClassObjectIntrospection(const std::vector<uint64_t>& objects) {
    std::string document(kHeader);
    AppendElement(document, tlb::kClassFactoryInterface);
    document += kStandardInterfaces;
    for (const uint64_t n : objects) {
        AppendChild(document, std::to_string(n));
    }
    document += "</node>\n";
    return document;
}

std::string NodeIntrospection(const std::vector<std::string>& children) {
    std::string document(kHeader);
    document += kStandardInterfaces;
    for (const std::string& child : children) {
        AppendChild(document, child);
    }
    document += "</node>\n";
    return document;
}

std::string PointsIntrospection() {
    std::string document(kHeader);
    // Names its file, as AppendElement would otherwise search the main type library.
    AppendElement(document, tlb::kPointsInterface, PointsXml());
    document += kStandardInterfaces;
    document += "</node>\n";
    return document;
}

}  // namespace velkaro
