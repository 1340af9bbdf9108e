// A port's own copy of its poll plan, in which the blocks that a slave refuses are cut into
// parts during the session; a restart plans afresh. A block of several points answered with
// exception 02 or 03 (an address the slave lacks, a range it will not give) is cut (BlockParts)
// and its parts are tried in the following passes, until every part is answered or is a single
// address. Parts that answer and adjoin are joined again; a single address that is refused
// keeps its quality and is tried alone once every retry interval, so that a slave that gains
// the register later is read again. A block whose slave never refuses it stays as planned.
//
// The search keeps the pass short: of the parts not yet tried, only as many go out in a pass as
// keep the block's requests at most kExtraRequests above the one it was planned as (one at
// least), those beside an answered part first (answered, they add no request); and when all
// parts of a cut but one have answered, that one holds the refused address and is cut again
// without a try of its own. A stretch of addresses without points that a cut leaves between
// its parts is tried as a part of its own, so that answered neighbours can be joined across
// it; refused, it is no longer read.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/PointDatabase.h"
#include "engine/BlockParts.h"

namespace velkaro {

class SplitPlan {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kDefaultRetry{60};
    static constexpr std::size_t kExtraRequests = 2;

    // plan: the planner's; deviceName names the port in the log entries ("COM1").
    SplitPlan(const std::vector<PollRequest>& plan, const PointDatabase& database,
              std::string deviceName, Clock::duration retry = kDefaultRetry);

    // The requests of the plan as it stands, in pass order.
    std::vector<PollRequest>& Requests() { return requests_; }
    // Whether request i goes out in this pass.
    bool Due(std::size_t i, Clock::time_point now) const;

    enum class Outcome { Answered, Refused, Other };
    // After request i went out: answered, refused with the exception code, or neither (no
    // answer, a damaged one, a line error).
    void Ended(std::size_t i, Outcome outcome, uint8_t code, Clock::time_point now);

    // The earliest try of a refused point that is tried alone; the end of time when none is.
    Clock::time_point NextTry() const;

    // Whether a part has changed its state since the last EndPass.
    bool Touched() const;
    // At the end of a pass, whole or not: refused parts are cut, answered ones that adjoin
    // joined, and the parts to try next chosen. Appends the text of each log entry (a block
    // whose search has ended, a refused address that answers again). True when Requests()
    // has changed: its requests are others now, or in other places.
    bool EndPass(Clock::time_point now, std::vector<std::string>& entries);

  private:
    enum class State : uint8_t {
        Good,     // goes out in every pass: answered, or never refused
        Untried,  // cut from a refused part and not answered yet
        Refused,  // of several addresses: to be cut at the end of the pass
        Single,   // the address of one point, refused: tried alone once every retry interval
        Left,     // addresses of no point that hold a refused one: not read
    };
    struct Part {
        int64_t first = 0;  // the addresses it reads
        int64_t last = 0;
        std::size_t begin = 0;  // the block's points [begin, end) among them
        std::size_t end = 0;
        State state = State::Good;
        uint32_t cut = 0;    // the cut that made it and its siblings; 0 for none
        bool probe = false;  // an untried part that goes out in this pass
        uint8_t code = 0;    // of the refusal that made it
        Clock::time_point nextTry{};
    };
    struct Block {
        PollRequest request;  // as planned
        // Worked out at its first refusal: most blocks are never cut, and a large plan starts
        // polling sooner without them.
        std::vector<Extent> extents;
        bool extentsKnown = false;
        std::vector<Part> parts;
        bool touched = false;           // a part changed its state in this pass
        bool searching = false;         // cut, and not every part answered or refused alone yet
        uint8_t code = 0;               // of the refusal that started the search
        std::vector<int64_t> regained;  // refused addresses answered again
    };
    struct Place {
        std::size_t block;
        std::size_t part;
    };

    std::span<const Extent> Run(const Block& block, const Part& part) const;
    // The state of a part that holds a refused address.
    State RefusedState(const Block& block, const Part& part) const;
    // Infers, cuts, joins and chooses the parts to try of a touched block.
    void Rework(Block& block, Clock::time_point now);
    void Infer(Block& block, Clock::time_point now);
    void Cut(Block& block);
    void Join(Block& block);
    void ChooseTries(Block& block);
    // Whether two or more siblings of the cut are untried, and none of them was refused.
    bool Live(const Block& block, uint32_t cut) const;
    void Say(Block& block, bool wasSearching, std::vector<std::string>& entries) const;
    std::string SearchEnded(const Block& block) const;
    void Rebuild();

    const PointDatabase& database_;
    const std::string deviceName_;
    const Clock::duration retry_;
    std::vector<Block> blocks_;
    std::vector<PollRequest> requests_;
    std::vector<Place> places_;  // of each request
    uint32_t lastCut_ = 0;
    bool touched_ = false;          // some block is touched
    std::set<uint32_t> explained_;  // cuts of which a part was refused: they infer nothing more
};

}  // namespace velkaro
