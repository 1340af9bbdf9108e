/*
 * Applies a port's optional RS-485 keys in two ways: WithKeys puts them into the kernel's
 * settings, and RtsDirectionOf derives the direction for switching RTS without the driver. Both
 * resolve the RTS keys through RtsLevels, so that a single key means the same on either path.
 * Rs485Changes compares the settings asked for with those the driver took and words the
 * differences. No state is kept between calls.
 */
#include "engine/Rs485Mode.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace velkaro {

namespace {

// The flags that the keys set, by their names in the log.
struct NamedFlag {
    uint32_t flag;
    const char* name;
};

// Rs485Changes walks this table, so its order is the order of the text, and a flag not listed here
// goes unreported. WithKeys sets its flags without the table, so a new key needs an entry in both
// places.
constexpr std::array<NamedFlag, 4> kFlags{{
    {SER_RS485_ENABLED, "RS-485 mode"},
    {SER_RS485_RTS_ON_SEND, "RTS on send"},
    {SER_RS485_RTS_AFTER_SEND, "RTS after send"},
    {SER_RS485_RX_DURING_TX, "receive during send"},
}};

// Pairs a key with its kernel field through member pointers, so that setting and comparing the
// delays share one table. Both sides count milliseconds.
struct DelayOfKey {
    std::optional<int32_t> PortRs485::*key;
    __u32 serial_rs485::*delay;
    const char* name;
};

constexpr std::array<DelayOfKey, 2> kDelays{{
    {&PortRs485::DelayBeforeSend, &serial_rs485::delay_rts_before_send, "delay before send"},
    {&PortRs485::DelayAfterSend, &serial_rs485::delay_rts_after_send, "delay after send"},
}};

const char* OnOff(bool on) {
    return on ? "on" : "off";
}

// RTS while sending and after it, from the keys: one of the two alone gives the other the
// opposite level, as a direction needs. Nothing without either.
std::optional<std::pair<bool, bool>> RtsLevels(const PortRs485& keys) {
    // With both keys given, both are taken as they stand, even when equal. RtsOnSend off alone
    // gives off while sending and on after.
    if (keys.RtsOnSend) {
        return std::pair{*keys.RtsOnSend, keys.RtsAfterSend.value_or(!*keys.RtsOnSend)};
    }
    if (keys.RtsAfterSend) {
        return std::pair{!*keys.RtsAfterSend, *keys.RtsAfterSend};
    }
    return std::nullopt;
}

uint32_t WithFlag(uint32_t flags, uint32_t flag, bool on) {
    return on ? flags | flag : flags & ~flag;
}

}  // namespace

// An absent key leaves its flag alone, while a key that is present and false clears it.
serial_rs485 WithKeys(serial_rs485 driver, const PortRs485& keys) {
    if (keys.Enabled) {
        driver.flags = WithFlag(driver.flags, SER_RS485_ENABLED, *keys.Enabled);
    }
    if (keys.RxDuringTx) {
        driver.flags = WithFlag(driver.flags, SER_RS485_RX_DURING_TX, *keys.RxDuringTx);
    }
    // Both levels are written together: if the driver had RTS on send and only RtsOnSend off is
    // given, the first flag is cleared and the second set, so no old level survives beside the new
    // one.
    if (const auto levels = RtsLevels(keys)) {
        driver.flags = WithFlag(driver.flags, SER_RS485_RTS_ON_SEND, levels->first);
        driver.flags = WithFlag(driver.flags, SER_RS485_RTS_AFTER_SEND, levels->second);
    }
    for (const DelayOfKey& d : kDelays) {
        // Tests that the key is present, not its value, so a delay of 0 replaces the driver's.
        if (const std::optional<int32_t> ms = keys.*d.key) {
            driver.*d.delay = static_cast<__u32>(*ms);
        }
    }
    return driver;
}

std::string Rs485Changes(const serial_rs485& asked, const serial_rs485& took) {
    std::string changes;
    const auto add = [&](const std::string& change) {
        changes += (changes.empty() ? "" : ", ") + change;
    };
    for (const NamedFlag& f : kFlags) {
        const bool was = (asked.flags & f.flag) != 0;
        const bool is = (took.flags & f.flag) != 0;
        if (was != is) {
            add(std::string(f.name) + " " + OnOff(is) + " (asked " + OnOff(was) + ")");
        }
    }
    for (const DelayOfKey& d : kDelays) {
        if (asked.*d.delay != took.*d.delay) {
            add(std::string(d.name) + " " + std::to_string(took.*d.delay) + " ms (asked " +
                std::to_string(asked.*d.delay) + " ms)");
        }
    }
    return changes;
}

RtsDirection RtsDirectionOf(const PortRs485& keys) {
    RtsDirection direction;
    const auto levels = RtsLevels(keys);
    // Equal levels give no direction to switch, so the defaults of RtsDirection stand; changing
    // those defaults changes this case too.
    if (levels && levels->first != levels->second) {
        direction.onSend = levels->first;
        direction.afterSend = levels->second;
    }
    direction.before = std::chrono::milliseconds(keys.DelayBeforeSend.value_or(0));
    direction.after = std::chrono::milliseconds(keys.DelayAfterSend.value_or(0));
    return direction;
}

}  // namespace velkaro
