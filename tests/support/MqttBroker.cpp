/*
 * Runs a real mosquitto broker on a free loopback port and drives its command-line clients as
 * child processes. The broker's directory holds its configuration and the output files of broker
 * and clients. A subscriber's messages are parsed afresh from its output file at each look, so
 * waiting means polling that text. A test starts the broker, creates a subscriber, calls Ready so
 * that nothing published later is missed, then publishes and waits.
 */
#include "tests/support/MqttBroker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace velkaro::test {

namespace {

// A port that nothing listens on now; the broker binds it a moment later.
int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which makes bind choose a free one; getsockname then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(s);
        throw std::runtime_error("no free port");
    }
    close(s);
    return ntohs(address.sin_port);
}

// A connection that is accepted proves the broker is up; it is closed again without a word of
// MQTT.
bool Listens(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return ok;
}

}  // namespace

MqttBroker::MqttBroker(std::string extraConfig)
    : extraConfig_(std::move(extraConfig)), port_(FreePort()) {
    // A subscriber that reads slowly (a loaded machine) would lose the QoS 1 messages beyond
    // the broker's queue of 1000 a client; the tests count every one.
    dir_.Write("mosquitto.conf", "listener " + std::to_string(port_) +
                                     " 127.0.0.1\npersistence false\nmax_queued_messages 0\n" +
                                     extraConfig_);
    // After the configuration is written, since the broker reads it as it starts.
    Start();
}

MqttBroker::~MqttBroker() {
    Stop();
}

void MqttBroker::Start() {
    // Numbers the output files, so a restart keeps the earlier run's log: the second start writes
    // broker2.err. Port and configuration stay the same, so clients can find the broker again.
    ++starts_;
    const std::string n = std::to_string(starts_);
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/sbin/mosquitto", "-c", (dir_ / "mosquitto.conf").string()},
        Environment{}, dir_ / ("broker" + n + ".out"), dir_ / ("broker" + n + ".err"));
    // A broker that dies ends the wait early. Running is asked once more because the wait also
    // ends then, and because another process might be what answers on the port.
    if (!PollUntil([&] { return Listens(port_) || !process_->Running(); }) ||
        !process_->Running()) {
        throw std::runtime_error("mosquitto did not start: " + process_->Err());
    }
}

void MqttBroker::Stop() {
    // Empty after an earlier Stop, so a test may stop the broker itself and the destructor then
    // does nothing.
    if (process_) {
        process_->Signal(SIGTERM);
        process_->Wait(std::chrono::seconds(10));
        process_.reset();
    }
}

// Joins the error output of all starts, oldest first.
std::string MqttBroker::Log() const {
    std::string all;
    for (int i = 1; i <= starts_; ++i) {
        all += TempDir::ReadAll(dir_ / ("broker" + std::to_string(i) + ".err"));
    }
    return all;
}

Subscriber::Subscriber(const MqttBroker& broker, const std::vector<std::string>& topics,
                       const std::string& name) {
    // The format puts one message on a line: the retain flag as 0 or 1, the topic, the payload.
    // Messages relies on this layout.
    std::vector<std::string> argv = {"/usr/bin/mosquitto_sub",
                                     "-h",
                                     "127.0.0.1",
                                     "-p",
                                     std::to_string(broker.port()),
                                     "-F",
                                     "%r %t %p",
                                     "-q",
                                     "1"};
    probe_ = "probe/" + name;
    for (const std::string& t : topics) {
        argv.push_back("-t");
        argv.push_back(t);
    }
    // The probe topic belongs to the same client as the wanted ones, so a probe that arrives shows
    // that this client is subscribed. Probes turn up in Messages too, so a test that counts must
    // look at the topic.
    argv.insert(argv.end(), {"-t", probe_});
    process_ = std::make_unique<ChildProcess>(argv, Environment{}, broker.dir() / (name + ".out"),
                                              broker.dir() / (name + ".err"));
}

Subscriber::~Subscriber() {
    process_->Signal(SIGTERM);
    process_->Wait(std::chrono::seconds(5));
}

// Publishes probes until one comes back, at most 100 times with a wait of 200 ms each, about 20 s
// besides the publishing itself. Any probe will do, even a late one from an earlier attempt.
void Subscriber::Ready(const MqttBroker& broker) {
    // mosquitto_sub may not have subscribed yet when the first probe goes out.
    for (int attempt = 0; attempt < 100; ++attempt) {
        PublishMessage(broker, probe_, std::to_string(attempt));
        if (WaitFor(probe_, nullptr, std::chrono::milliseconds(200))) {
            return;
        }
    }
    throw std::runtime_error("mosquitto_sub never subscribed: " + process_->Err());
}

std::vector<MqttMessage> Subscriber::Messages() const {
    std::vector<MqttMessage> messages;
    const std::string out = process_->Out();
    // Only whole lines: the last one may still be being written.
    for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const std::string line = out.substr(start, end - start);
        // The search starts behind the flag and its space. In "1 a/b 5 x" it finds index 5, so the
        // topic is the 3 characters "a/b" and the payload "5 x" keeps its space. A topic must
        // therefore hold no space, and a payload no line break.
        const std::size_t space = line.find(' ', 2);
        if (line.size() < 3 || space == std::string::npos) {
            continue;
        }
        messages.push_back(
            MqttMessage{line[0] == '1', line.substr(2, space - 2), line.substr(space + 1)});
    }
    return messages;
}

std::optional<MqttMessage> Subscriber::WaitFor(
    const std::string& topic, const std::function<bool(const MqttMessage&)>& condition,
    std::chrono::milliseconds timeout) {
    std::optional<MqttMessage> found;
    PollUntil(
        [&] {
            // Looks at everything since the subscriber started, so a message that came before this
            // call counts, and the oldest match wins. Without a match in time the result stays
            // empty.
            for (const MqttMessage& m : Messages()) {
                if (m.topic == topic && (!condition || condition(m))) {
                    found = m;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

void PublishMessage(const MqttBroker& broker, const std::string& topic, const std::string& payload,
                    bool retain) {
    // With QoS 1 mosquitto_pub waits for the broker's acknowledgement before it exits, so on
    // return the broker has the message.
    std::vector<std::string> argv = {"/usr/bin/mosquitto_pub",
                                     "-h",
                                     "127.0.0.1",
                                     "-p",
                                     std::to_string(broker.port()),
                                     "-q",
                                     "1",
                                     "-t",
                                     topic,
                                     "-m",
                                     payload};
    if (retain) {
        argv.push_back("-r");
    }
    const RunResult r = Run(argv, Environment{}, broker.dir().path(), std::chrono::seconds(20));
    if (r.status != 0) {
        throw std::runtime_error("mosquitto_pub failed: " + r.err);
    }
}

std::unique_ptr<ChildProcess> StartPublishingLines(const MqttBroker& broker,
                                                   const std::string& topic,
                                                   const std::filesystem::path& lines,
                                                   const std::string& name) {
    // mosquitto_pub reads the lines from its standard input.
    const std::string command = "exec /usr/bin/mosquitto_pub -h 127.0.0.1 -p " +
                                std::to_string(broker.port()) + " -q 1 -i '" + name + "' -t '" +
                                topic + "' -l < '" + lines.string() + "'";
    // exec puts mosquitto_pub in the shell's place, so a signal to the returned process reaches
    // the publisher itself. Name, topic and path stand in single quotes and must contain none. The
    // name is also the MQTT client ID: a second client with the same one would make the broker
    // drop the first.
    return std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/sh", "-c", command},
                                          Environment{}, broker.dir() / (name + ".out"),
                                          broker.dir() / (name + ".err"));
}

}  // namespace velkaro::test
