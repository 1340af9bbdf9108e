// The type library as the bus serves it: the interface definition of Velkaro2_TLB, built into
// the executable byte for byte, and the introspection documents of the server's objects cut
// from it. The interface elements are served as written in the file, so that its help strings
// (the TAB written &#9; included) reach every client exactly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

// The whole file, as installed at registration.
std::string_view TypeLibraryXml();
// The definition of Velkaro2.IPoints, Velkaro2.IPoints.xml, likewise.
std::string_view PointsXml();

// The text of the file's <interface> element of that name, from the start of its line to its
// closing tag; empty when the file has none.
std::string_view InterfaceElement(std::string_view text, std::string_view interfaceName);

// What Introspect answers on a LinkServer object: ILinkServer, IUnknown and the standard
// interfaces that every object has.
std::string LinkServerIntrospection();
// ... and on the class object: IClassFactory, the standard interfaces and one child node per
// live object.
std::string ClassObjectIntrospection(const std::vector<uint64_t>& objects);
// ... and on /Velkaro2/Points: IPoints and the standard interfaces.
std::string PointsIntrospection();
// ... and on a path with no object but objects below it: the standard interfaces and one child
// node per name of the next step down.
std::string NodeIntrospection(const std::vector<std::string>& children);

}  // namespace velkaro
