// velkaro-slavesim: Modbus RTU slaves on a serial device or on a pseudo-terminal of its own,
// with faults on purpose, for the demo line and for trying the server by hand.
#include <fcntl.h>
#include <getopt.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/PointRecord.h"
#include "tools/slavesim/SlaveSimulator.h"

namespace velkaro::sim {
namespace {

// Goes to stdout with exit code 0 for --help, and to stderr with exit code 2 when getopt_long
// reports an unknown option or a missing argument. The defaults quoted in the text are not derived
// from the code, so whoever changes a default or a range has to edit it here too.
constexpr const char* kUsage =
    R"(Usage: velkaro-slavesim (--device PATH | --pty [--link PATH]) [options]

Serves Modbus RTU slaves (functions 01 to 06) until SIGINT or SIGTERM. Register a of each
table starts with the value a, bit a with a % 2.

  --device PATH        serve on this serial device or pseudo-terminal
  --pty                make a pseudo-terminal pair, serve one end and print the path of the
                       other end (the one to give the server)
  --link PATH          with --pty: also a symbolic link PATH to that end (an existing
                       symbolic link is replaced; any other file is left alone)
  --slaves LIST        slave addresses, such as 1,2,17 (default 1)
  --baud RATE          line rate; with --pty, answers are paced as on a line at that rate
  --parity N|E|O       parity of the device (default N); 8 data bits
  --stop-bits 1|2      stop bits of the device (default 1)
  --bits-per-char N    bits of one character for the pacing (default from the line: a start
                       bit, 8 data bits, the parity bit, the stop bits)
  --no-answer P        chance from 0 to 1 that a request goes unanswered
  --wrong-crc P        ... that its answer has a damaged CRC
  --exception P        ... that it gets an exception answer (slave device failure)
  --split P            ... that its answer comes in three pieces
  --split-pause MS     pause between the pieces (default 5)
  --other-address P    ... that its answer names another slave address
  --extra-bytes P      ... that three bytes follow its answer
  --echo               the line echoes: every request comes back to the master at once, before
                       its answer, as on an RS-485 adapter that hears its own frames
  --garbled-echo P     with --echo: ... that its echo comes back damaged
  --seed N             seed of the fault draws (default 1)
  --animate MS         every MS milliseconds input registers count up, discrete inputs and
                       coils 10 to 19 toggle, holding registers 20 to 29 follow a slow wave
  --duration S         stop after S seconds
  --help               this text
)";

// Filled by Parse. The sim part is handed to SlaveSimulator, the rest steers the line setup and
// the loop in Main. The optional fields tell "not given" from a number: without bitsPerChar the
// value comes from the line settings, without animateMs the tables stay as they are, and without
// durationS the loop runs until a signal.
struct Options {
    std::string device;
    bool pty = false;
    std::string link;
    SimulatorOptions sim;
    char parity = 'N';
    int stopBits = 1;
    std::optional<int> bitsPerChar;
    std::optional<int> animateMs;
    std::optional<int> durationS;
};

// Usage errors and failed system calls both end here with exit code 2. std::exit does not unwind
// the stack, so destructors of local objects in the callers do not run.
[[noreturn]] void Die(const std::string& text) {
    std::fprintf(stderr, "velkaro-slavesim: %s\n", text.c_str());
    std::exit(2);
}

// The whole text has to be the number: for "12x" from_chars stops at the x, end is not the end of
// the text, and the program dies. Empty text, leading blanks and a plus sign are refused too, and
// so is a minus sign for an unsigned T such as that of --seed. Both low and high are allowed
// values.
template <class T>
T Number(std::string_view text, const char* option, T low, T high) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        Die(std::string("bad value for ") + option + ": \"" + std::string(text) + "\"");
    }
    return value;
}

double Chance(std::string_view text, const char* option) {
    // from_chars for double: a plain decimal such as 0.05.
    return Number<double>(text, option, 0.0, 1.0);
}

// Cuts the list at its commas and reads each piece as a number from 1 to 247, the range Modbus
// gives to single slaves (0 is broadcast). "1,,2" dies at the empty middle piece, while "1," is
// accepted, because nothing is left after the comma and the loop ends.
std::vector<uint8_t> Addresses(std::string_view list) {
    std::vector<uint8_t> addresses;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        // The range is checked on an int first, so the narrowing to uint8_t cannot change the
        // number: 257 is refused rather than turned into 1.
        addresses.push_back(
            static_cast<uint8_t>(Number<int>(list.substr(0, comma), "--slaves", 1, 247)));
        // Without a comma the piece above was the whole rest, since substr takes npos as "to the
        // end". The list must then be emptied by hand: npos + 1 wraps to 0, substr(0) would give
        // the same text again and the loop would not end.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    if (addresses.empty()) {
        Die("--slaves needs at least one address");
    }
    return addresses;
}

Options Parse(int argc, char** argv) {
    // The values start above the range of a char, so none of them can be mistaken for the '?' that
    // getopt_long returns on an error; that one lands in the default branch.
    enum : int {
        kDevice = 256,
        kPty,
        kLink,
        kSlaves,
        kBaud,
        kParity,
        kStopBits,
        kBitsPerChar,
        kNoAnswer,
        kWrongCrc,
        kException,
        kSplit,
        kSplitPause,
        kOtherAddress,
        kExtraBytes,
        kEcho,
        kGarbledEcho,
        kSeed,
        kAnimate,
        kDuration,
        kHelp,
    };
    // The flag member is null in each row, so getopt_long returns the row's last member, which the
    // switch uses. The row of zeros marks the end of the table and has to stay last.
    static const option kOptions[] = {
        {"device", required_argument, nullptr, kDevice},
        {"pty", no_argument, nullptr, kPty},
        {"link", required_argument, nullptr, kLink},
        {"slaves", required_argument, nullptr, kSlaves},
        {"baud", required_argument, nullptr, kBaud},
        {"parity", required_argument, nullptr, kParity},
        {"stop-bits", required_argument, nullptr, kStopBits},
        {"bits-per-char", required_argument, nullptr, kBitsPerChar},
        {"no-answer", required_argument, nullptr, kNoAnswer},
        {"wrong-crc", required_argument, nullptr, kWrongCrc},
        {"exception", required_argument, nullptr, kException},
        {"split", required_argument, nullptr, kSplit},
        {"split-pause", required_argument, nullptr, kSplitPause},
        {"other-address", required_argument, nullptr, kOtherAddress},
        {"extra-bytes", required_argument, nullptr, kExtraBytes},
        {"echo", no_argument, nullptr, kEcho},
        {"garbled-echo", required_argument, nullptr, kGarbledEcho},
        {"seed", required_argument, nullptr, kSeed},
        {"animate", required_argument, nullptr, kAnimate},
        {"duration", required_argument, nullptr, kDuration},
        {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };
    Options o;
    // An alias into o, so the fault options below land in the struct that is returned.
    FaultRates& r = o.sim.rates;
    int c = 0;
    while ((c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
        // optarg is null for options without an argument, and a string_view must not be built from
        // a null pointer.
        const std::string_view arg = optarg != nullptr ? optarg : "";
        switch (c) {
            case kDevice:
                o.device = arg;
                break;
            case kPty:
                o.pty = true;
                break;
            case kLink:
                o.link = arg;
                break;
            case kSlaves:
                o.sim.addresses = Addresses(arg);
                break;
            case kBaud:
                o.sim.pacing.baud = Number<int32_t>(arg, "--baud", 1, 4'000'000);
                break;
            case kParity:
                if (arg != "N" && arg != "E" && arg != "O") {
                    Die("--parity is N, E or O");
                }
                // The test above left exactly one character, so arg[0] exists and is N, E or O.
                o.parity = arg[0];
                break;
            case kStopBits:
                o.stopBits = Number<int>(arg, "--stop-bits", 1, 2);
                break;
            case kBitsPerChar:
                o.bitsPerChar = Number<int>(arg, "--bits-per-char", 7, 12);
                break;
            case kNoAnswer:
                r.noAnswer = Chance(arg, "--no-answer");
                break;
            case kWrongCrc:
                r.wrongCrc = Chance(arg, "--wrong-crc");
                break;
            case kException:
                r.exception = Chance(arg, "--exception");
                break;
            case kSplit:
                r.split = Chance(arg, "--split");
                break;
            case kSplitPause:
                o.sim.splitPause =
                    std::chrono::milliseconds(Number<int>(arg, "--split-pause", 0, 10'000));
                break;
            case kOtherAddress:
                r.otherAddress = Chance(arg, "--other-address");
                break;
            case kExtraBytes:
                r.extraBytes = Chance(arg, "--extra-bytes");
                break;
            case kEcho:
                o.sim.echo = true;
                break;
            case kGarbledEcho:
                r.garbledEcho = Chance(arg, "--garbled-echo");
                break;
            case kSeed:
                o.sim.seed = Number<uint32_t>(arg, "--seed", 0, UINT32_MAX);
                break;
            case kAnimate:
                o.animateMs = Number<int>(arg, "--animate", 1, 3'600'000);
                break;
            case kDuration:
                o.durationS = Number<int>(arg, "--duration", 1, 86'400 * 365);
                break;
            case kHelp:
                std::fputs(kUsage, stdout);
                std::exit(0);
            default:
                std::fputs(kUsage, stderr);
                std::exit(2);
        }
    }
    // GNU getopt by default moves words that are no options behind the options, so optind below
    // argc means that a stray word is left over, wherever it stood.
    if (optind != argc) {
        Die(std::string("unexpected argument \"") + argv[optind] + "\"");
    }
    // True when both or neither were given. With both, pty is true and so is !device.empty(); with
    // neither, both sides are false. An empty PATH counts as no device.
    if (o.pty == !o.device.empty()) {
        Die("give either --device PATH or --pty (see --help)");
    }
    if (!o.link.empty() && !o.pty) {
        Die("--link goes with --pty");
    }
    // Worked out after the loop because the options may come in any order. By the usage text,
    // parity E with one stop bit gives 1 + 8 + 1 + 1 = 11 bits, unless --bits-per-char overrides
    // it.
    o.sim.pacing.bitsPerChar = o.bitsPerChar.value_or(
        PacingOfLine(o.sim.pacing.baud, 8, o.parity, o.stopBits).bitsPerChar);
    // Each chance has passed its own test, but the sum can still be too large: 0.6 and 0.5 make
    // 1.1 and are refused. A sum of exactly 1 is allowed, and the chance of a damaged echo counts
    // as well.
    if (r.noAnswer + r.wrongCrc + r.exception + r.split + r.otherAddress + r.extraBytes +
            r.garbledEcho >
        1.0) {
        Die("the fault chances add up to more than 1");
    }
    if (r.garbledEcho > 0 && !o.sim.echo) {
        Die("--garbled-echo goes with --echo");
    }
    return o;
}

// Turns the terminal into a plain byte channel. Without cfmakeraw the line discipline could act on
// binary frames: it may take the byte 0x03 as an interrupt character or turn 0x0D into 0x0A. It
// starts from the current settings, so what is not touched here stays as the device had it. A
// descriptor that is no terminal fails in tcgetattr and ends the program.
void MakeRaw(int fd, const Options& o) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        Die(std::string("not a serial device: ") + std::strerror(errno));
    }
    cfmakeraw(&t);
    // CLOCAL ignores the modem control lines, so a cable without carrier detect does not count as
    // a hang-up; CREAD switches the receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    // Cleared first, because an earlier user of the device may have left parity or two stop bits
    // set, and the lines below only add flags.
    t.c_cflag &= ~(PARENB | PARODD | CSTOPB);
    // A pseudo-terminal refuses parity (EINVAL) and has no stop bits: there they only pace.
    if (!o.pty) {
        // PARENB switches parity on and means even by itself; odd needs PARODD as well.
        t.c_cflag |= o.parity == 'N' ? 0 : (o.parity == 'O' ? PARENB | PARODD : PARENB);
        t.c_cflag |= o.stopBits == 2 ? CSTOPB : 0;
    }
    // glibc takes the rate in bit/s as well as a B constant.
    if (o.sim.pacing.baud > 0 && !o.pty &&
        cfsetspeed(&t, static_cast<speed_t>(o.sim.pacing.baud)) != 0) {
        Die("the device does not offer " + std::to_string(o.sim.pacing.baud) + " baud");
    }
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        Die(std::string("cannot set the line: ") + std::strerror(errno));
    }
}

// lstat looks at the link itself and not at its target. A link left by an earlier run, whose
// pseudo-terminal is gone, is therefore still found and replaced; stat would report it as missing,
// and symlink would then fail because the name is taken.
void LinkTo(const std::string& link, const std::string& target) {
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            Die(link + " exists and is not a symbolic link; left alone");
        }
        unlink(link.c_str());
    }
    if (symlink(target.c_str(), link.c_str()) != 0) {
        Die("cannot make the link " + link + ": " + std::strerror(errno));
    }
}

// Register 301 starts with 301 and coil 301 with 1, coil 300 with 0. One index runs over all four
// tables with the size of the holding registers as its bound, so the tables must be equally long.
void FillStartValues(SlaveSimulator& sim, const std::vector<uint8_t>& addresses) {
    for (const uint8_t slave : addresses) {
        sim.Update(slave, [](SlaveTables& t) {
            for (std::size_t a = 0; a < t.holdingRegisters.size(); ++a) {
                t.holdingRegisters[a] = t.inputRegisters[a] = static_cast<uint16_t>(a);
                t.coils[a] = t.discreteInputs[a] = static_cast<uint16_t>(a % 2);
            }
        });
    }
}

// Holding registers kWaveFirst.. follow a slow wave; coils kToggleFirst.. toggle.
constexpr std::size_t kWaveFirst = 20;
// The wave covers holding registers 20 to 29 and the toggling coils 10 to 19, as the usage text
// promises; both ranges must lie inside the tables, since Animate does not check them.
constexpr std::size_t kWaveCount = 10;
constexpr std::size_t kToggleFirst = 10;
constexpr std::size_t kToggleCount = 10;
// Counted in calls of Animate, not in seconds: with --animate 1000 one wave takes about a minute.
constexpr double kWavePeriodSteps = 60;

// Computes the wave from the step number, so it does not drift: step 15 gives a phase of a quarter
// turn and 1400, step 45 gives 600. Input registers, discrete inputs and coils instead change from
// the value they hold, so their state depends on all steps before.
void Animate(SlaveSimulator& sim, const std::vector<uint8_t>& addresses, uint64_t step) {
    const double phase = 2 * 3.14159265358979323846 * static_cast<double>(step) / kWavePeriodSteps;
    for (const uint8_t slave : addresses) {
        sim.Update(slave, [&](SlaveTables& t) {
            for (std::size_t a = 0; a < t.inputRegisters.size(); ++a) {
                ++t.inputRegisters[a];
                t.discreteInputs[a] ^= 1;
            }
            // All registers of the range get the same value, and whatever a master wrote to them
            // is lost at the next step.
            for (std::size_t a = kWaveFirst; a < kWaveFirst + kWaveCount; ++a) {
                t.holdingRegisters[a] = static_cast<uint16_t>(1000 + 400 * std::sin(phase));
            }
            for (std::size_t a = kToggleFirst; a < kToggleFirst + kToggleCount; ++a) {
                // Flips the current state, so a coil that a master has just written is inverted
                // from what was written.
                t.coils[a] ^= 1;
            }
        });
    }
}

// to_string is needed because uint8_t is a character type: appended directly, address 65 would
// come out as "A".
std::string Joined(const std::vector<uint8_t>& addresses) {
    std::string text;
    for (const uint8_t a : addresses) {
        text += (text.empty() ? "" : ",") + std::to_string(a);
    }
    return text;
}

// The order of the steps matters: signals are blocked before the simulator exists, the line is raw
// before it is served, and the simulator is gone before its descriptor is closed.
int Main(int argc, char** argv) {
    Options o = Parse(argc, argv);

    // The signals are taken by the main thread only, in its wait below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Threads inherit the mask of the one that creates them, so this comes before the simulator is
    // made. An unblocked SIGTERM would end the process by its default action, without the
    // statistics and without removing the link.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    int served = -1;
    int other = -1;  // the server's end of our own pair, kept open so ours never hangs up
    std::string path = o.device;
    if (o.pty) {
        char name[256] = {};
        // served becomes the master end, other the slave end, and name the path of the slave end,
        // which is the one a server can open.
        if (openpty(&served, &other, name, nullptr, nullptr) != 0) {
            Die(std::string("openpty: ") + std::strerror(errno));
        }
        path = name;
        // Done before the link is made, so that whoever opens the link finds neither echo nor line
        // editing.
        MakeRaw(other, o);
        if (!o.link.empty()) {
            LinkTo(o.link, path);
        }
    } else {
        // O_NOCTTY keeps the device from becoming the controlling terminal, and O_NONBLOCK keeps
        // open from waiting for a carrier signal.
        served = open(o.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (served < 0) {
            Die("cannot open " + o.device + ": " + std::strerror(errno));
        }
    }
    MakeRaw(served, o);
    if (!o.pty) {
        // Only now, since MakeRaw needed the rate to set the device. The simulator below gets a
        // copy of the options or a reference to them with this 0 already in place.
        o.sim.pacing.baud = 0;  // a real line paces the bytes itself
    }

    {
        // The block ends the simulator's life before served is closed below.
        SlaveSimulator sim(served, o.sim);
        FillStartValues(sim, o.sim.addresses);
        std::printf("velkaro-slavesim: slaves %s on %s\n", Joined(o.sim.addresses).c_str(),
                    (o.link.empty() ? path : o.link).c_str());
        // stdout is fully buffered when it is a pipe; without the flush a script waiting for this
        // line would not see it until the end.
        std::fflush(stdout);

        using Clock = std::chrono::steady_clock;
        const auto end = o.durationS ? Clock::now() + std::chrono::seconds(*o.durationS)
                                     : Clock::time_point::max();
        // Without --animate the tick only bounds one wait and changes nothing in the tables.
        const auto tick = std::chrono::milliseconds(o.animateMs.value_or(1000));
        uint64_t step = 0;
        while (Clock::now() < end) {
            // The shorter of the two, so that a long tick does not overrun the duration: --animate
            // 60000 with --duration 90 waits 60 s and then 30 s. The type is named because tick
            // and the difference are different duration types.
            const auto left = std::min<Clock::duration>(tick, end - Clock::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            // tv_nsec must stay below one second: 1500 ms become 1 s and 500000000 ns.
            const timespec wait{static_cast<time_t>(ns / 1'000'000'000),
                                static_cast<long>(ns % 1'000'000'000)};
            // Returns the signal number, or -1 when the time is up, which is the normal case and
            // counts as a tick.
            const int signal = sigtimedwait(&signals, nullptr, &wait);
            if (signal == SIGINT || signal == SIGTERM) {
                break;
            }
            if (o.animateMs) {
                Animate(sim, o.sim.addresses, ++step);
            }
        }
        // Read while the simulator still exists; the line goes to stderr, apart from the start
        // message on stdout.
        const SimulatorStats s = sim.Stats();
        std::fprintf(
            stderr,
            "velkaro-slavesim: %llu requests, %llu answers, %llu with faults, "
            "%llu for other slaves, %llu bytes of garbage\n",
            static_cast<unsigned long long>(s.requests), static_cast<unsigned long long>(s.answers),
            static_cast<unsigned long long>(s.faults), static_cast<unsigned long long>(s.ignored),
            static_cast<unsigned long long>(s.garbage));
    }
    // Parse allows a link only together with --pty, so a run on a real device skips this.
    if (!o.link.empty()) {
        unlink(o.link.c_str());
    }
    close(served);
    if (other >= 0) {
        close(other);
    }
    return 0;
}

}  // namespace
}  // namespace velkaro::sim

int main(int argc, char** argv) {
    return velkaro::sim::Main(argc, argv);
}
