// The serial port component: the one interface through which the engine drives a serial line.
// Transactions run unchanged over a real device, a pseudo-terminal, a test fake and a line on
// the network (a TCP connection that carries RTU frames, or Modbus TCP's MBAP frames, which
// the component turns into the RTU frames that the transactions read).
//
// Settings are stored while the port is closed and applied by OpenPort; on an open port a
// change acts at once. The line's events are raised by WaitForEvents, on the thread that waits
// for the line (the port thread), one at a time: OnRxChar and OnError run there as soon as the
// line has news, and the thread blocks while the line is quiet. Handlers may call the component
// (ReceiveBytes, ClearInput, ...); the component never holds a lock of its own while one runs.
// Close (destroy) it on the thread that waits, or while nobody waits. Nothing else blocks:
// reads and writes return at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/PortsSection.h"

namespace velkaro {

enum class TBaudRate : uint8_t {
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br19200,
    br38400,
    br57600,
    br115200,
};

enum class TParity : uint8_t { paNone, paOdd, paEven, paMark, paSpace };
enum class TStopbits : uint8_t { sb10, sb20 };
enum class TDatabits : uint8_t { da5, da6, da7, da8 };
// fcNone removes every handshake; fcSoftware (XON/XOFF) and fcCTS (RTS/CTS) each add theirs
// to what is in force.
enum class TFlowControl : uint8_t { fcNone, fcSoftware, fcCTS };

// Options: received parity is tested, and failures arrive through OnError.
inline constexpr uint32_t coParityCheck = 0x0001;

// Line error masks passed to OnError, with the values of the classic communication error bits.
inline constexpr uint32_t CE_RXOVER = 0x0001;
inline constexpr uint32_t CE_OVERRUN = 0x0002;
inline constexpr uint32_t CE_RXPARITY = 0x0004;
inline constexpr uint32_t CE_FRAME = 0x0008;
inline constexpr uint32_t CE_BREAK = 0x0010;
inline constexpr uint32_t CE_TXFULL = 0x0100;
inline constexpr uint32_t CE_IOE = 0x0400;
inline constexpr uint32_t CE_MODE = 0x8000;

// Raised by OpenPort for a missing, busy or non-serial device, or one that refuses the line
// settings; carries a text and the system error code (errno). Nothing else raises it: failed
// transfers return -1, and refused settings on an open port arrive as OnError(CE_MODE).
class ECommError : public std::runtime_error {
  public:
    ECommError(const std::string& text, int errorCode)
        : std::runtime_error(text), ErrorCode(errorCode) {}
    int ErrorCode;
};

class SerialPort {
  public:
    using RxCharHandler = std::function<void(int count)>;
    using ErrorHandler = std::function<void(uint32_t errors)>;

    virtual ~SerialPort() = default;  // closes the device

    virtual void SetDeviceName(const std::string& name) = 0;  // "COMn"
    virtual std::string DeviceName() const = 0;
    virtual void SetBaudRate(TBaudRate rate) = 0;
    virtual void SetParity(TParity parity) = 0;
    virtual void SetStopbits(TStopbits stopbits) = 0;
    virtual void SetDatabits(TDatabits databits) = 0;
    virtual void SetFlowControl(TFlowControl flow) = 0;
    virtual void SetOptions(uint32_t options) = 0;

    // Opens the device exclusively; raises ECommError when it cannot.
    virtual void OpenPort() = 0;
    virtual bool IsPortOpen() const = 0;
    // Transmits the bytes; returns the number the line took now (less than count when its
    // queue is full or flow control holds it off; the rest is not sent), or -1.
    virtual int SendBytes(const uint8_t* bytes, std::size_t count) = 0;
    // Reads up to count waiting bytes at once; returns the number read, or -1.
    virtual int ReceiveBytes(uint8_t* buffer, std::size_t count) = 0;
    // Drop the driver's receive (transmit) queue; no effect when closed.
    virtual void ClearInput() = 0;
    virtual void ClearOutput() = 0;

    // Waits until the line has news (bytes, a line error, the device gone) or the deadline has
    // passed, and raises the handlers for it on the calling thread; a deadline in the past
    // only takes the news that is there already. Without the processor while it waits.
    virtual void WaitForEvents(std::chrono::steady_clock::time_point deadline) = 0;

    // Raised whenever bytes arrive; count is the number waiting, above 0. Each arrival is
    // raised once: bytes left unread are counted again only when more arrive.
    virtual void SetOnRxChar(RxCharHandler handler) = 0;
    // Raised whenever the driver reports a line error, with CE_MODE when the open device
    // refuses a setting, and once with CE_IOE when the device goes away (a hang-up, EIO); the
    // line is then not watched until the port is opened again.
    virtual void SetOnError(ErrorHandler handler) = 0;

    // The port's RS-485 keys (core/PortsSection.h): stored while closed, applied by OpenPort.
    // A line on the network takes none: its device server sets the direction.
    virtual void SetRs485(const PortRs485& keys) { static_cast<void>(keys); }
    // What the last OpenPort found that the log should say (a driver without an RS-485 mode,
    // RS-485 settings that it refused or took otherwise, an RTS that cannot be switched), each
    // a sentence that names the port and the device; taken once.
    virtual std::vector<std::string> TakeNotes() { return {}; }

    // Answers that the component itself dropped since the last call, as not the answer of the
    // request under way (a Modbus TCP answer with another transaction ID); a serial line
    // drops none, the transactions do.
    virtual uint64_t TakeDroppedFrames() { return 0; }

    // A line whose slaves take several requests at once (Modbus TCP): a read sent ahead of its
    // turn, at once, whole, as an RTU frame. When the transactions send the same frame later,
    // that is its turn: nothing goes out again, and its answer, held meanwhile, is handed on
    // then. False where the line sends nothing ahead, or enough went ahead already.
    virtual bool SendAhead(const uint8_t* bytes, std::size_t count) {
        static_cast<void>(bytes);
        static_cast<void>(count);
        return false;
    }
    // Requests sent ahead whose turn has not come.
    virtual std::size_t Ahead() const { return 0; }
    // Their turns will not come: their answers are dropped as late.
    virtual void DropAhead() {}
    // When the frame that the last SendBytes took had gone out ahead: the time it went out.
    virtual std::optional<std::chrono::steady_clock::time_point> TakeSentAhead() {
        return std::nullopt;
    }
};

// The component on a real serial device or pseudo-terminal, over termios.
std::unique_ptr<SerialPort> MakeSerialPort(const PortDeviceMap& devices);

}  // namespace velkaro
