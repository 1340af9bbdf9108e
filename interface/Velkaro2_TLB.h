// The identifiers of the type library Velkaro2, as the bus and the registration use them. The
// interface itself is defined once, in Velkaro2.ILinkServer.xml beside this header; the GUIDs
// here are the ones written there and never change, since clients depend on them.
#pragma once

namespace velkaro::tlb {

// The well-known bus name (the ProgID: library name, a point, the class name) and the path of
// the class object; LinkServer objects live below it as <path>/<n>.
inline constexpr char kBusName[] = "Velkaro2.LinkServer";
inline constexpr char kClassObjectPath[] = "/Velkaro2/LinkServer";

inline constexpr char kLinkServerInterface[] = "Velkaro2.ILinkServer";
inline constexpr char kUnknownInterface[] = "Velkaro2.IUnknown";
inline constexpr char kClassFactoryInterface[] = "Velkaro2.IClassFactory";

// The file name under which the interface definition is installed.
inline constexpr char kInterfaceFileName[] = "Velkaro2.ILinkServer.xml";

// The points in bulk: one object for every client, defined in Velkaro2.IPoints.xml.
inline constexpr char kPointsObjectPath[] = "/Velkaro2/Points";
inline constexpr char kPointsInterface[] = "Velkaro2.IPoints";
inline constexpr char kPointsInterfaceFileName[] = "Velkaro2.IPoints.xml";

inline constexpr char kLibraryName[] = "Velkaro2";
inline constexpr char kLibraryHelpString[] = "Velkaro2 Library";
inline constexpr int kLibraryMajorVersion = 1;
inline constexpr int kLibraryMinorVersion = 0;
inline constexpr int kLibraryLocale = 0x0409;  // English, United States

inline constexpr char kClassName[] = "LinkServer";
inline constexpr char kClassHelpString[] = "LinkServer Object";
inline constexpr char kInterfaceHelpString[] = "Interface for LinkServer Object";

// Registry form: upper-case hexadecimal in braces, with hyphens.
inline constexpr char kLibraryGuid[] = "{0B90E057-D26C-495A-A1CD-BB4F58DFE5AF}";
inline constexpr char kInterfaceGuid[] = "{0776994C-DF5B-4F31-93D0-E4C313A9C634}";
inline constexpr char kClassGuid[] = "{FFAEA1B3-3553-4002-918D-53AAF02FE444}";

}  // namespace velkaro::tlb
