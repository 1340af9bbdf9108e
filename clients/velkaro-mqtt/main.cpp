// velkaro-mqtt: the server's points on an MQTT broker, and writes from it. One main thread
// runs the bus and the bridge; the broker connection has a thread of its own.
#include <mosquitto.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <iostream>

#include "clients/lib/ClientMain.h"
#include "clients/velkaro-mqtt/Bridge.h"
#include "clients/velkaro-mqtt/Config.h"
#include "clients/velkaro-mqtt/MosquittoLink.h"
#include "clients/velkaro-mqtt/PointsBus.h"

namespace {

using namespace velkaro::mqtt;

constexpr const char* kProgram = "velkaro-mqtt";

void Log(const std::string& line) {
    velkaro::client::LogLine(kProgram, line);
}

// The name is the same at each start on the same host, which the persistent session relies on. The
// zeroed buffer and the length one short of its size keep the text terminated even if the host
// name is cut off.
std::string DefaultClientId() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return std::string("velkaro-mqtt@") + host;
}

void HandleBrokerEvents(MosquittoLink& link, Bridge& bridge, const Config& config) {
    for (BrokerEvent& e : link.TakeEvents()) {
        switch (e.kind) {
            case BrokerEvent::kConnected:
                Log("connected to the broker " + config.host + ":" + std::to_string(config.port));
                bridge.OnBrokerConnected();
                break;
            case BrokerEvent::kLost:
                bridge.OnBrokerLost();
                break;
            case BrokerEvent::kMessage:
                bridge.OnMessage(e.topic, e.payload, e.retained);
                break;
            case BrokerEvent::kSent:
                bridge.Pump();
                break;
        }
    }
}

int Run(const Config& config, const std::string& password) {
    // Before any thread: the zone is the process's, read by every conversion of a time stamp.
    if (!config.timeZone.empty()) {
        // The 1 lets the configured zone replace a TZ already in the environment.
        setenv("TZ", config.timeZone.c_str(), 1);
        tzset();
    }
    const velkaro::client::StopSignals stop;  // before the broker thread starts

    mosquitto_lib_init();
    bool failed = false;
    {
        // The inner block ends the life of link and the others before mosquitto_lib_cleanup. The
        // bridge is declared last because it is built on link and bus, and so it is destroyed
        // first.
        PointsBus bus(config, Log);
        MosquittoLink link(config, password, StatusTopic(config), SetTopicFilter(config),
                           SweepFilters(config), Log);
        Bridge bridge(config, link, bus, Log);
        // The bus reports to the bridge through this pointer, so it must be set before Start.
        bus.Attach(bridge);
        bus.Start();
        link.Start();
        Log("publishing under \"" + config.prefix + "\" on " + config.host + ":" +
            std::to_string(config.port) + " as " + config.clientId);
        while (true) {
            // Built anew on each turn, since the descriptor and the events the bus wants are asked
            // for each time.
            pollfd fds[3] = {{stop.Fd(), POLLIN, 0},
                             {link.EventFd(), POLLIN, 0},
                             {bus.Fd(), bus.PollEvents(), 0}};
            // Sleeps no longer than the nearer of the two deadlines. A false result ends the loop,
            // and the failed flag, passed in here, decides the exit status.
            if (!velkaro::client::PollStep(fds, std::min(bus.Deadline(), bridge.Deadline()), Log,
                                           failed)) {
                break;
            }
            // All three steps run on each turn, whichever descriptor or deadline ended the wait.
            bus.Process();
            HandleBrokerEvents(link, bridge, config);
            bridge.OnTime();
        }
        // Shutdown comes before Close, so that whatever it still publishes has up to two seconds
        // to go out before the clean disconnect.
        bridge.Shutdown();
        link.Close(2000);
    }
    mosquitto_lib_cleanup();
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    std::string password;
    try {
        line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
        if (line.help) {
            std::cout << UsageText();
            return 0;
        }
        if (line.version) {
            int major = 0, minor = 0, revision = 0;
            mosquitto_lib_version(&major, &minor, &revision);
            std::cout << "velkaro-mqtt 2.0 (libmosquitto " << major << "." << minor << "."
                      << revision << ")\n";
            return 0;
        }
        // Set before the configuration is printed, so that the output shows the client ID that
        // would really be used.
        if (line.config.clientId.empty()) {
            line.config.clientId = DefaultClientId();
        }
        if (line.printConfig) {
            std::cout << DescribeConfig(line.config);
            return 0;
        }
        // Read only after the options that print and exit, so those work without the password file
        // being there.
        if (!line.config.passwordFile.empty()) {
            password = ReadPasswordFile(line.config.passwordFile);
        }
    } catch (const ConfigError& e) {
        // Covers errors in the arguments, the configuration and the password file; Run stands
        // outside the try, so nothing thrown while running is reported as wrong usage.
        return velkaro::client::SayUsageError(kProgram, e);
    }
    return Run(line.config, password);
}
