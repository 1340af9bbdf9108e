// The demo line: the slave simulator on a pseudo-terminal of its own, with values that move,
// and a readdata.ini that polls it, in a directory of the demo's own. The server itself runs
// on it unchanged.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace velkaro {

class DemoLine {
  public:
    // The ID of the demo's point that is read only on demand.
    static constexpr uint16_t kOnDemandPoint = 7;

    DemoLine() = default;
    ~DemoLine();  // stops the simulator
    DemoLine(const DemoLine&) = delete;
    DemoLine& operator=(const DemoLine&) = delete;

    // $XDG_STATE_HOME/velkaro/demo, by default ~/.local/state/velkaro/demo.
    static std::filesystem::path DefaultDirectory();

    // Starts velkaro-slavesim (beside this executable) on a new pseudo-terminal linked at
    // DIR/line, and writes DIR/readdata.ini with its log in DIR. False, with the reason in
    // error, when any of it fails.
    bool Start(const std::filesystem::path& dir, std::string& error);

    const std::filesystem::path& Directory() const { return dir_; }

  private:
    std::filesystem::path dir_;
    pid_t simulator_ = -1;
};

// The readdata.ini of the demo: points of all four kinds on COM1, two line settings, scaling,
// one point read only on demand and one slave that never answers.
std::string DemoConfiguration(const std::filesystem::path& dir);

}  // namespace velkaro
