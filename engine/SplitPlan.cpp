/*
 * Narrows down refused addresses by keeping each planned block as a row of parts in address order,
 * every part with a state of its own. requests_ and places_ run in parallel: Due and Ended take a
 * request's index and find its part through places_. During a pass Ended only records states;
 * EndPass then reworks the touched blocks and rebuilds both lists. An index therefore holds only
 * until an EndPass that returns true.
 */
#include "engine/SplitPlan.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>
#include <utility>

namespace velkaro {

namespace {

// An address the slave lacks (02), or a quantity or range it will not give (03): a smaller
// read may be answered. Other codes (a busy device, a gateway's target gone) say nothing of
// the addresses.
bool RefusesAddresses(uint8_t code) {
    return code == 0x02 || code == 0x03;
}

std::string Hex2(uint8_t code) {
    // Two hexadecimal digits and the closing null: a uint8_t needs no more.
    char text[3];
    std::snprintf(text, sizeof text, "%02X", code);
    return text;
}

std::string Range(int64_t first, int64_t last) {
    return first == last ? std::to_string(first)
                         : std::to_string(first) + " to " + std::to_string(last);
}

// "a, b and c"
std::string Listed(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    }
    return text;
}

}  // namespace

// Each request starts as one Good part over all its points, so requests_ can be the plan itself
// and each place names part 0 of its block. The database is kept by reference and must outlive
// this object.
SplitPlan::SplitPlan(const std::vector<PollRequest>& plan, const PointDatabase& database,
                     std::string deviceName, Clock::duration retry)
    : database_(database), deviceName_(std::move(deviceName)), retry_(retry) {
    blocks_.reserve(plan.size());
    for (const PollRequest& request : plan) {
        Block block;
        block.request = request;
        Part whole;
        whole.first = request.StartAddress;
        // The last address is inclusive: start 100 and count 10 give 109. The sum is made in 64
        // bits, so that a start address near the limit of a narrower type does not overflow.
        whole.last = int64_t{request.StartAddress} + request.Count - 1;
        whole.end = request.PointIDs.size();
        block.parts.push_back(whole);
        blocks_.push_back(std::move(block));
    }
    requests_ = plan;
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        places_.push_back({b, 0});
    }
}

// A view into block.extents, not a copy; Ended fills them before a block's first refusal is
// judged. A part without points gives an empty run.
std::span<const Extent> SplitPlan::Run(const Block& block, const Part& part) const {
    return std::span<const Extent>(block.extents).subspan(part.begin, part.end - part.begin);
}

// Without points the part is given up (Left). It is Single only when its run cannot be cut and its
// addresses are exactly those of the point; with spare addresses beside the point it is Refused,
// so that Cut can separate them.
SplitPlan::State SplitPlan::RefusedState(const Block& block, const Part& part) const {
    if (part.begin == part.end) {
        return State::Left;
    }
    const std::span<const Extent> run = Run(block, part);
    const bool alone =
        CutIndex(run) == 0 && part.first == run.front().First && part.last == LastOf(run);
    return alone ? State::Single : State::Refused;
}

SplitPlan::Clock::time_point SplitPlan::NextTry() const {
    Clock::time_point next = Clock::time_point::max();
    for (const Block& block : blocks_) {
        for (const Part& part : block.parts) {
            if (part.state == State::Single) {
                next = std::min(next, part.nextTry);
            }
        }
    }
    return next;
}

// A Refused part waits for EndPass to cut it, and a Left one stays in requests_ but never goes
// out.
bool SplitPlan::Due(std::size_t i, Clock::time_point now) const {
    const Place at = places_[i];
    const Part& part = blocks_[at.block].parts[at.part];
    switch (part.state) {
        case State::Good:
            return true;
        case State::Untried:
            return part.probe;
        case State::Single:
            return now >= part.nextTry;
        case State::Refused:
        case State::Left:
            return false;
    }
    return true;
}

// A refusal is acted on only when its code speaks of the addresses. After any other failure a part
// keeps its state, so an untried one still has to be tried.
void SplitPlan::Ended(std::size_t i, Outcome outcome, uint8_t code, Clock::time_point now) {
    const Place at = places_[i];
    Block& block = blocks_[at.block];
    Part& part = block.parts[at.part];
    if (outcome == Outcome::Answered) {
        if (part.state == State::Single) {
            // Kept for Say, since the state that tells of the earlier refusal is overwritten next.
            block.regained.push_back(part.first);
        }
        if (part.state != State::Good) {
            part.state = State::Good;
            block.touched = true;
            touched_ = true;
        }
        return;
    }
    if (part.state == State::Single) {
        // The block is not marked as touched: a refused single address has nothing left to cut, so
        // only its next try moves.
        part.nextTry = now + retry_;  // whatever came of its try
        part.code = outcome == Outcome::Refused ? code : part.code;
        return;
    }
    if (outcome != Outcome::Refused || !RefusesAddresses(code)) {
        return;
    }
    if (!block.extentsKnown) {
        block.extents = ExtentsOf(block.request, database_);
        block.extentsKnown = true;
    }
    // A block of one address cannot be cut: it is polled as ever.
    if (CutIndex(block.extents) == 0) {
        return;
    }
    part.code = code;
    part.state = RefusedState(block, part);
    part.nextTry = now + retry_;
    // This refusal accounts for the refused address of the cut that made the part. Its siblings
    // may all be readable, so Infer must no longer blame the last one untried.
    if (part.cut != 0) {
        explained_.insert(part.cut);
    }
    block.touched = true;
    touched_ = true;
    // Later refusals of the same search leave block.code alone: the log entry names the one that
    // started it.
    if (!block.searching) {
        block.searching = true;
        block.code = code;
    }
}

bool SplitPlan::Touched() const {
    return touched_;
}

bool SplitPlan::EndPass(Clock::time_point now, std::vector<std::string>& entries) {
    bool changed = false;
    touched_ = false;
    for (Block& block : blocks_) {
        if (!std::exchange(block.touched, false)) {
            continue;
        }
        // Read before Rework, which recomputes searching; Say needs both values to see that the
        // search ended in this pass.
        const bool wasSearching = block.searching;
        Rework(block, now);
        Say(block, wasSearching, entries);
        changed = true;
    }
    if (changed) {
        Rebuild();
    }
    return changed;
}

// The order matters: Infer may mark a part as Refused, which Cut then divides in the same pass,
// and Join must settle the parts before ChooseTries marks some of them.
void SplitPlan::Rework(Block& block, Clock::time_point now) {
    Infer(block, now);
    Cut(block);
    Join(block);
    ChooseTries(block);
    block.searching = std::any_of(block.parts.begin(), block.parts.end(),
                                  [](const Part& p) { return p.state == State::Untried; });
}

// Runs before Join, which wipes the cut number of the parts it joins and with it the proof that a
// sibling answered. Example: 1 to 10 was cut into 1 to 5 and 6 to 10; once 1 to 5 answers, 6 to 10
// is marked as refused.
void SplitPlan::Infer(Block& block, Clock::time_point now) {
    // The parts of one cut lie side by side with nothing between them: when all but one have
    // answered, that one holds what was refused, without a try of its own.
    struct Siblings {
        int untried = 0;
        int good = 0;
        Part* last = nullptr;  // untried
    };
    std::map<uint32_t, Siblings> cuts;
    for (Part& part : block.parts) {
        if (part.cut == 0 || explained_.contains(part.cut)) {
            continue;
        }
        Siblings& s = cuts[part.cut];
        if (part.state == State::Untried) {
            ++s.untried;
            s.last = &part;
        }
        s.good += part.state == State::Good ? 1 : 0;
    }
    for (const auto& [cut, s] : cuts) {
        if (s.untried == 1 && s.good > 0) {
            s.last->state = RefusedState(block, *s.last);
            s.last->nextTry = now + retry_;
            explained_.insert(cut);
        }
    }
}

// Replaces each Refused part by its untried pieces, in address order and without gaps, which Infer
// and Join rely on. The run is never empty here, since RefusedState makes a part without points
// Left.
void SplitPlan::Cut(Block& block) {
    std::vector<Part> parts;
    for (const Part& part : block.parts) {
        if (part.state != State::Refused) {
            parts.push_back(part);
            continue;
        }
        // At the cut, and around a stretch of addresses that no point takes: the points of
        // the one part and of the other, and the stretch, which is tried as a part of its own.
        const std::span<const Extent> run = Run(block, part);
        const std::size_t k = CutIndex(run);
        // Example with k = 1: a part 10 to 21 with points at 10 to 11 and 20 to 21 gives leftLast
        // 11 and rightFirst 20, hence the pieces 10 to 11, 12 to 19 and 20 to 21. With k = 0 and
        // one point at 14 to 15 in 10 to 20, they are 10 to 13, 14 to 15 and 16 to 20.
        const int64_t leftLast = k == 0 ? run.front().First - 1 : LastOf(run.first(k));
        const int64_t rightFirst = k == 0 ? LastOf(run) + 1 : run[k].First;
        const std::size_t at = part.begin + k;
        // Counted up before use, so the first cut is 1 and 0 stays free for parts of no cut.
        const uint32_t cut = ++lastCut_;
        const auto add = [&](int64_t first, int64_t last, std::size_t begin, std::size_t end) {
            // Drops an empty piece, such as the stretch between two points that adjoin. The others
            // inherit the refusal's code, which the log shows if Infer later marks one without a
            // try.
            if (first <= last) {
                parts.push_back(
                    Part{first, last, begin, end, State::Untried, cut, false, part.code, {}});
            }
        };
        if (k == 0) {  // one point, with addresses of none beside it
            add(part.first, leftLast, part.begin, part.begin);
            add(leftLast + 1, rightFirst - 1, part.begin, part.end);
            add(rightFirst, part.last, part.end, part.end);
        } else {
            add(part.first, leftLast, part.begin, at);
            add(leftLast + 1, rightFirst - 1, at, at);
            add(rightFirst, part.last, at, part.end);
        }
    }
    block.parts = std::move(parts);
}

bool SplitPlan::Live(const Block& block, uint32_t cut) const {
    if (cut == 0 || explained_.contains(cut)) {
        return false;
    }
    return std::count_if(block.parts.begin(), block.parts.end(), [&](const Part& p) {
               return p.cut == cut && p.state == State::Untried;
           }) >= 2;
}

// Joins only within one block, so a joined part never reads more than the planned request did.
// Single parts stay apart, because each has its own retry time and code.
void SplitPlan::Join(Block& block) {
    std::vector<Part> parts;
    for (const Part& part : block.parts) {
        Part* last = parts.empty() ? nullptr : &parts.back();
        const bool adjoin = last != nullptr && last->last + 1 == part.first;
        // Answered parts that adjoin are read as one; untried ones too, so that one try tells
        // of both, but not the parts of a live cut, which their siblings' answers narrow down.
        const bool both = adjoin && last->state == part.state;
        if ((both && part.state == State::Good) ||
            (both && part.state == State::Untried && !Live(block, last->cut) &&
             !Live(block, part.cut))) {
            last->last = part.last;
            last->end = part.end;
            // A joined part may span several cuts, so it can no longer prove anything about one of
            // them.
            last->cut = 0;
            continue;
        }
        parts.push_back(part);
    }
    block.parts = std::move(parts);
}

// Clears the probes of the last pass and sets them anew on the parts that the budget allows.
void SplitPlan::ChooseTries(Block& block) {
    std::vector<Part*> untried;
    std::size_t good = 0;
    std::vector<Part>& parts = block.parts;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        parts[i].probe = false;
        good += parts[i].state == State::Good ? 1 : 0;
        if (parts[i].state == State::Untried) {
            untried.push_back(&parts[i]);
        }
    }
    // Parts with points first, since they are what the search is for; of those, a part beside
    // an answered one, which, answered, is joined to it and adds no request to the pass; then
    // the newest live cut, which narrows down the refused address.
    const auto besideGood = [&](const Part* p) {
        const auto i = static_cast<std::size_t>(p - parts.data());
        return (i > 0 && parts[i - 1].state == State::Good) ||
               (i + 1 < parts.size() && parts[i + 1].state == State::Good);
    };
    // Compared from left to right and sorted downwards: having points outweighs lying beside an
    // answered part, which outweighs a newer cut. The stable sort leaves ties in address order.
    const auto key = [&](const Part* p) {
        return std::tuple{p->begin != p->end, besideGood(p), Live(block, p->cut) ? p->cut : 0u};
    };
    std::stable_sort(untried.begin(), untried.end(),
                     [&](const Part* x, const Part* y) { return key(x) > key(y); });
    const std::size_t budget = 1 + kExtraRequests;
    // The budget is 3 requests: with 1 good part two are tried, with 3 or more still one, so the
    // search cannot stall. The comparison keeps the unsigned difference from wrapping.
    const std::size_t tries = std::max<std::size_t>(1, budget > good ? budget - good : 0);
    for (std::size_t i = 0; i < untried.size() && i < tries; ++i) {
        untried[i]->probe = true;
    }
}

void SplitPlan::Say(Block& block, bool wasSearching, std::vector<std::string>& entries) const {
    const std::string slave =
        " - Port: " + deviceName_ + ", slave " + std::to_string(block.request.ModbusID);
    const std::string kind(KindName(block.request.RegisterKind));
    for (const int64_t address : block.regained) {
        entries.push_back(slave + " answers for " + kind + " " + std::to_string(address) +
                          " again: it is read in every pass");
    }
    block.regained.clear();
    // The parts all answered and were joined into the planned block again, so there is nothing to
    // report.
    const bool asPlanned = block.parts.size() == 1 && block.parts.front().state == State::Good;
    if (wasSearching && !block.searching && !asPlanned) {
        entries.push_back(slave + SearchEnded(block));
    }
}

// Left parts are not named. When no single address was refused, the refusal came from addresses
// without points, and the entry only tells how the block is read now.
std::string SplitPlan::SearchEnded(const Block& block) const {
    const std::string kind(KindName(block.request.RegisterKind));
    std::vector<std::string> read, refused, alone;
    for (const Part& part : block.parts) {
        if (part.state == State::Single) {
            refused.push_back(Range(part.first, part.last) + " (exception " + Hex2(part.code) +
                              ")");
            alone.push_back(Range(part.first, part.last));
        } else if (part.state == State::Good) {
            read.push_back(Range(part.first, part.last));
        }
    }
    const PollRequest& planned = block.request;
    const std::string whole =
        kind + "s " +
        Range(planned.StartAddress, int64_t{planned.StartAddress} + planned.Count - 1);
    const std::string parts = "read as " + Listed(read);
    if (refused.empty()) {
        return " refused its block of " + whole + " (exception " + Hex2(block.code) + "): it is " +
               parts;
    }
    // Whole seconds, rounded down: a retry of 1500 ms reads as 1 s.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(retry_).count();
    return " refuses " + kind + (refused.size() == 1 ? " " : "s ") + Listed(refused) +
           ": its block of " + whole + " is " + (read.empty() ? "" : parts + ", and ") +
           Listed(alone) + " alone every " + std::to_string(seconds) + " s";
}

// Gives every part a request, even a Left one, so that requests_ and places_ keep the same length
// and order; Due holds back those that must not go out.
void SplitPlan::Rebuild() {
    requests_.clear();
    places_.clear();
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        const Block& block = blocks_[b];
        for (std::size_t p = 0; p < block.parts.size(); ++p) {
            const Part& part = block.parts[p];
            requests_.push_back(
                PartRequest(block.request, part.first, part.last, part.begin, part.end, database_));
            places_.push_back({b, p});
        }
    }
}

}  // namespace velkaro
