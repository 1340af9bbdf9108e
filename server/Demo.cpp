/*
 * Sets up a demo line without hardware: a slave simulator run as a child process on a
 * pseudo-terminal, and a configuration file that points COM1 at it. Start makes the directory,
 * clears the old link, forks the simulator, waits for its link to appear and only then writes
 * readdata.ini. The destructor ends the child, so the DemoLine must live as long as the line is in
 * use.
 */
#include "server/Demo.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace velkaro {

namespace {

constexpr auto kSimulatorReady = std::chrono::seconds(5);

// Beside the server in a build; installed, the server is in sbin and the simulator in bin.
std::filesystem::path SimulatorPath() {
    // A server at /usr/sbin/velkaro looks for /usr/sbin/velkaro-slavesim, then for
    // /usr/bin/velkaro-slavesim. When neither can be run, the path beside the server is returned,
    // and Start names it in its error.
    std::error_code ec;
    const std::filesystem::path here =
        std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    const std::filesystem::path beside = here / "velkaro-slavesim";
    const std::filesystem::path installed = here.parent_path() / "bin" / "velkaro-slavesim";
    if (access(beside.c_str(), X_OK) != 0 && access(installed.c_str(), X_OK) == 0) {
        return installed;
    }
    return beside;
}

// One item section; the first five points talk at 19200 baud, the others at 9600.
std::string Item(int n, const std::string& name, const std::string& keys, int baud) {
    return "[Item" + std::to_string(n) + "]\nEnabled=1\nKT=" + name +
           "\nCOMPort=1\nBaudRate=" + std::to_string(baud) +
           "\nDataBits=8\nStopBits=1\nParity=0\n" + keys + "\n\n";
}

}  // namespace

std::filesystem::path DemoLine::DefaultDirectory() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && *state != '\0') {
        return std::filesystem::path(state) / "velkaro" / "demo";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : ".") / ".local" / "state" / "velkaro" /
           "demo";
}

std::string DemoConfiguration(const std::filesystem::path& dir) {
    // count=8 stands for the eight Item sections below, so the two change together.
    std::string ini =
        "; The demo line of velkaro --demo, written anew at every demo start.\n"
        "[common]\ncount=8\nLogFile=" +
        (dir / "modbus.log").string() +
        "\nLogSize=100\n\n[ports]\nCOM1=" + (dir / "line").string() + "\n\n";
    ini += Item(1, "Counter", "ModbusID=1\nRegisterType=3\nAddress=1", 19200);
    ini += Item(2, "Flow", "ModbusID=1\nRegisterType=3\nAddress=2\nMult=0.1\nAccuracy=1", 19200);
    ini += Item(3, "Wave",
                "ModbusID=1\nRegisterType=4\nAddress=21\nMult=0.01\nDelta=5\n"
                "Accuracy=2",
                19200);
    ini += Item(4, "Pump", "ModbusID=1\nRegisterType=0\nAddress=11", 19200);
    ini += Item(5, "Door", "ModbusID=1\nRegisterType=1\nAddress=2", 19200);
    ini +=
        Item(6, "Setpoint", "ModbusID=2\nRegisterType=4\nAddress=31\nMult=0.5\nAccuracy=1", 9600);
    // Its number is DemoLine::kOnDemandPoint, so this item must stay the seventh.
    ini += Item(7, "OnDemand", "ModbusID=2\nRegisterType=4\nAddress=41\nRequestToRead=N", 9600);
    // Start runs the simulator with slaves 1 and 2 only, so slave 3 never answers.
    ini += Item(8, "Silent", "ModbusID=3\nRegisterType=4\nAddress=1", 9600);
    return ini;
}

bool DemoLine::Start(const std::filesystem::path& dir, std::string& error) {
    dir_ = dir;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = "cannot make " + dir.string() + ": " + ec.message();
        return false;
    }
    const std::filesystem::path link = dir / "line";
    // The wait below takes the link's existence as the sign of readiness, so one left from an
    // earlier run must not be there.
    std::filesystem::remove(link, ec);
    const std::filesystem::path simulator = SimulatorPath();
    if (access(simulator.c_str(), X_OK) != 0) {
        error = "the slave simulator is missing: " + simulator.string();
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        error = "cannot start the slave simulator";
        return false;
    }
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // the simulator ends with the server
        setpgid(0, 0);  // Ctrl-C at the terminal is the server's to handle, not the line's
        const std::string linkArg = link.string();
        // args holds bare pointers into simulator and linkArg, and the closing nullptr is where
        // execv stops reading.
        std::vector<const char*> args{simulator.c_str(), "--pty",    "--link",
                                      linkArg.c_str(),   "--slaves", "1,2",
                                      "--animate",       "500",      nullptr};
        execv(simulator.c_str(), const_cast<char* const*>(args.data()));
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the parent, which are the parent's to run.
        _exit(127);
    }
    simulator_ = child;
    const auto deadline = std::chrono::steady_clock::now() + kSimulatorReady;
    while (!std::filesystem::exists(link, ec)) {
        // waitpid gives 0 while the child runs, so a simulator that has ended, as after a failed
        // execv, stops the wait before the five seconds are up.
        if (std::chrono::steady_clock::now() > deadline || waitpid(child, nullptr, WNOHANG) != 0) {
            error = "the slave simulator did not start";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ofstream(dir / "readdata.ini", std::ios::trunc) << DemoConfiguration(dir);
    return true;
}

DemoLine::~DemoLine() {
    // -1 means that nothing was started; passed to kill, it would signal every process this one
    // may signal.
    if (simulator_ > 0) {
        kill(simulator_, SIGTERM);
        waitpid(simulator_, nullptr, 0);
    }
}

}  // namespace velkaro
