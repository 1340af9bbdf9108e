// A Mosquitto broker of the test's own, never the system's service: on a free port of the
// loopback interface, with a configuration file in a temporary directory, no persistence.
// Stop() and Start() restart it on the same port. Subscriber runs mosquitto_sub on it and
// keeps every message as a line "<retained 0|1> <topic> <payload>".
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace velkaro::test {

class MqttBroker {
  public:
    // extraConfig: lines added to the configuration (a password file, say).
    explicit MqttBroker(std::string extraConfig = "allow_anonymous true\n");
    ~MqttBroker();

    void Start();
    void Stop();
    int port() const { return port_; }
    pid_t pid() const { return process_ ? process_->pid() : -1; }
    const TempDir& dir() const { return dir_; }
    std::string Log() const;

  private:
    TempDir dir_;
    std::string extraConfig_;
    int port_ = 0;
    int starts_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

struct MqttMessage {
    bool retained = false;
    std::string topic;
    std::string payload;
};

class Subscriber {
  public:
    Subscriber(const MqttBroker& broker, const std::vector<std::string>& topics,
               const std::string& name);
    ~Subscriber();

    // Returns once the subscription stands: a probe published after it has come back. The
    // retained messages of its topics have come before it.
    void Ready(const MqttBroker& broker);
    std::vector<MqttMessage> Messages() const;
    // Waits until a message on topic satisfies the condition (any payload when it is empty);
    // gives the first such message.
    std::optional<MqttMessage> WaitFor(
        const std::string& topic,
        const std::function<bool(const MqttMessage&)>& condition = nullptr,
        std::chrono::milliseconds timeout = std::chrono::seconds(20));

  private:
    std::string probe_;
    std::unique_ptr<ChildProcess> process_;
};

// mosquitto_pub of one message, waiting for it to be sent.
void PublishMessage(const MqttBroker& broker, const std::string& topic, const std::string& payload,
                    bool retain = false);

// mosquitto_pub of every line of a file as a message of its own, QoS 1, as a client of its
// own that runs beside the test; it ends once the broker has taken them all.
std::unique_ptr<ChildProcess> StartPublishingLines(const MqttBroker& broker,
                                                   const std::string& topic,
                                                   const std::filesystem::path& lines,
                                                   const std::string& name);

}  // namespace velkaro::test
