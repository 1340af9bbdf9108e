// Who may do what with the server on the system bus. There are three roles, each a group: read,
// write (read and write points) and admin (also restart and end the server, root included). A
// higher role has every right of the lower ones, so a user in several groups has the rights of
// the highest. The system bus policy (PolicyFileText) is written from these tables row by row,
// and velkaro(8) and docs/bus.md show them; a test holds them to the interface definitions.
#pragma once

namespace velkaro {

enum class BusRole { Read, Write, Admin };

struct RoleGroup {
    BusRole role;
    const char* group;  // the group whose members have the role
};

inline constexpr RoleGroup kRoleGroups[] = {
    {BusRole::Read, "velkaro"},
    {BusRole::Write, "velkaro-write"},
    {BusRole::Admin, "velkaro-admin"},
};

// A method that a client may call, and the least role that may call it. Every method of the
// server's interfaces stands here once; one that is missing is refused to everyone.
struct MethodRole {
    const char* interface;
    const char* member;
    BusRole role;
};

inline constexpr MethodRole kMethodRoles[] = {
    // Reading: the values, the configuration, on-demand reads, objects and locks.
    {"Velkaro2.ILinkServer", "GetPortCount", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetStartTime", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetIDbyName", BusRole::Read},
    {"Velkaro2.ILinkServer", "SyncReadValue", BusRole::Read},
    {"Velkaro2.ILinkServer", "SyncReadRealValue", BusRole::Read},
    {"Velkaro2.ILinkServer", "ReadTimeStamp", BusRole::Read},
    {"Velkaro2.ILinkServer", "ReadQuality", BusRole::Read},
    {"Velkaro2.ILinkServer", "ASyncRead", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetPLCCount", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetSerialNumber", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetDInputsCount", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetAInputsCount", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetDOutputsCount", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetAOutputsCount", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetDInputID", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetAInputID", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetDOutputID", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetAOutputID", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetName", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetRegister", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetMultiplicate", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetMinusOf", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetNumFp", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetEnable", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetBaudRate", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetDataBits", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetStopBits", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetParity", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetSWControl", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetHWControl", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetBit", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetVersion", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetModbusID", BusRole::Read},
    {"Velkaro2.ILinkServer", "GetServerName", BusRole::Read},
    {"Velkaro2.IUnknown", "Release", BusRole::Read},
    {"Velkaro2.IClassFactory", "CreateInstance", BusRole::Read},
    {"Velkaro2.IClassFactory", "LockServer", BusRole::Read},
    {"Velkaro2.IPoints", "ReadPoints", BusRole::Read},
    {"Velkaro2.IPoints", "ListPoints", BusRole::Read},
    {"Velkaro2.IPoints", "GetStatistics", BusRole::Read},
    {"Velkaro2.IPoints", "ListPorts", BusRole::Read},
    {"org.freedesktop.DBus.Introspectable", "Introspect", BusRole::Read},
    {"org.freedesktop.DBus.Peer", "Ping", BusRole::Read},
    {"org.freedesktop.DBus.Peer", "GetMachineId", BusRole::Read},
    // Writing: what sends a value to a slave.
    {"Velkaro2.ILinkServer", "ASyncWriteValue", BusRole::Write},
    {"Velkaro2.ILinkServer", "ASyncWriteRealValue", BusRole::Write},
    {"Velkaro2.IPoints", "Write", BusRole::Write},
    {"Velkaro2.IPoints", "WriteRaw", BusRole::Write},
    // Administration: what ends or replaces the session.
    {"Velkaro2.ILinkServer", "Restart", BusRole::Admin},
    {"Velkaro2.ILinkServer", "Kill", BusRole::Admin},
    {"Velkaro2.IPoints", "Restart", BusRole::Admin},
};

}  // namespace velkaro
