// Which slaves of a port answer. A slave whose requests of one whole pass all missed their
// answers, and all those of the next pass again, is offline: its cyclic requests then go out
// once every retry interval (1 s at first, doubling up to 60 s), where they stand in the pass,
// so that the port's other slaves keep their cycle. The first answer brings it back at once.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

namespace velkaro {

class SlaveLiveness {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kFirstRetry{1};
    static constexpr std::chrono::seconds kLastRetry{60};
    static constexpr int kMissedPasses = 2;  // whole passes without an answer before offline

    // Off: every slave is always online (every request goes out in every pass).
    explicit SlaveLiveness(bool enabled) : enabled_(enabled) {}

    // Before a cyclic request of the slave: whether it goes out. An offline slave's request
    // goes when its retry is due, one in a pass.
    bool ShouldSend(uint8_t slave, Clock::time_point now);

    enum class Change { None, Offline, Online };
    // After a request of the slave went out on the line (cyclic or on demand): whether an
    // answer came (a good one, an exception, a damaged one: the slave is there). Online when
    // this brings an offline slave back.
    Change RequestEnded(uint8_t slave, bool cyclic, bool answered, Clock::time_point now);
    // At the end of a whole pass: the slaves that are offline from now on.
    std::vector<uint8_t> EndPass(Clock::time_point now);

    bool Offline(uint8_t slave) const { return slaves_[slave].offline; }
    // The earliest retry of an offline slave; the end of time when none is offline.
    Clock::time_point NextRetry() const;

  private:
    struct Slave {
        int missedPasses = 0;
        bool asked = false;     // a cyclic request of it went out in this pass
        bool answered = false;  // and some request of it was answered
        bool offline = false;
        bool probed = false;  // its retry of this pass has gone
        bool listed = false;  // in touched_
        Clock::duration interval{};
        Clock::time_point nextTry{};
    };

    // Notes a slave whose flags of this pass are set, for EndPass.
    void Touch(uint8_t slave);

    bool enabled_;
    std::array<Slave, 256> slaves_{};
    std::vector<uint8_t> touched_;  // the slaves with flags of this pass, each once
};

}  // namespace velkaro
