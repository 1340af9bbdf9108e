/*
 * Tallies the requests of a port, both for the port as a whole and for each slave, and hands the
 * figures to other threads. The recording methods change own_ without a lock, so they and Publish
 * belong on one thread. Publish brings published_ up to date under publishedLock_, and Snapshot
 * copies it out under the same lock. Figures recorded since the last successful Publish are
 * therefore not in a snapshot yet.
 */
#include "engine/PortStatistics.h"

#include <algorithm>

namespace velkaro {

namespace {

// Adds one request to a set of counts; Record calls it once for the port and once for the slave.
// Dropped frames count whatever the outcome, while a request without a response time leaves the
// response figures alone.
void Count(TransactionCounts& counts, const RequestRecord& request) {
    ++counts.Requests;
    switch (request.Outcome) {
        case AnswerOutcome::Good:
            ++counts.GoodAnswers;
            break;
        case AnswerOutcome::Missed:
            ++counts.MissedAnswers;
            break;
        case AnswerOutcome::CrcError:
            ++counts.CrcErrors;
            break;
        case AnswerOutcome::Exception:
            ++counts.Exceptions;
            ++counts.ExceptionsByCode[request.ExceptionCode];
            break;
        case AnswerOutcome::LineError:
            ++counts.LineErrors;
            break;
    }
    counts.DroppedFrames += request.DroppedFrames;
    if (request.Response) {
        const auto time = *request.Response;
        // The first time is taken as it is, because there is no earlier minimum to compare with;
        // Responses must go up only after this test. Times of 8 and then 5 give a minimum of 8,
        // then 5.
        counts.ResponseMin = counts.Responses == 0 ? time : std::min(counts.ResponseMin, time);
        counts.ResponseMax = std::max(counts.ResponseMax, time);
        counts.ResponseLast = time;
        counts.ResponseTotal += time;
        ++counts.Responses;
    }
}

// The codes' table is copied only when an exception came since: it is most of the size.
void CopyCounts(TransactionCounts& to, const TransactionCounts& from) {
    // Compared before the assignment below, which copies only the RequestCounts part and would
    // overwrite the old count.
    const bool codesChanged = to.Exceptions != from.Exceptions;
    static_cast<RequestCounts&>(to) = from;
    if (codesChanged) {
        to.ExceptionsByCode = from.ExceptionsByCode;
    }
}

// Copies field by field so that CopyCounts can spare the table of codes. A field added to
// SlaveStatistics must be added here too, or Publish would pass it on only with a full copy.
void CopySlave(SlaveStatistics& to, const SlaveStatistics& from) {
    to.ModbusID = from.ModbusID;
    CopyCounts(to.Counts, from.Counts);
    to.Online = from.Online;
    to.OfflineSince = from.OfflineSince;
    to.LastGoodAnswer = from.LastGoodAnswer;
}

SlaveStatistics NewSlave(uint8_t id) {
    SlaveStatistics slave;
    slave.ModbusID = id;
    return slave;
}

}  // namespace

// Returns nullptr for a slave without an entry. The pointer leads into this object's Slaves, so
// the snapshot it was taken from must outlive it.
const SlaveStatistics* PortStatistics::Slave(uint8_t id) const {
    for (const SlaveStatistics& slave : Slaves) {
        if (slave.ModbusID == id) {
            return &slave;
        }
    }
    return nullptr;
}

// Sorts the IDs and drops duplicates: 7, 3, 7 gives entries for 3 and 7 at indexes 0 and 1, and -1
// marks every other ID as having none.
StatisticsRecorder::StatisticsRecorder(int32_t portNumber, const std::vector<uint8_t>& slaveIDs) {
    own_.PortNumber = portNumber;
    slaveIndex_.fill(-1);
    std::vector<uint8_t> ids = slaveIDs;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (const uint8_t id : ids) {
        slaveIndex_[id] = static_cast<int16_t>(own_.Slaves.size());
        own_.Slaves.push_back(NewSlave(id));
    }
    // Publish copies slaves by index, so both copies must start with the same list.
    published_ = own_;
}

SlaveStatistics* StatisticsRecorder::SlaveOf(uint8_t id) {
    if (slaveIndex_[id] < 0) {
        // An on-demand request for a slave of no polled point still counts as that slave's.
        own_.Slaves.push_back(NewSlave(id));
        // Sorting can shift entries, so every index is set anew: adding 5 to 3 and 7 moves 7 from
        // index 1 to 2. Bits already in changed_ may then mean other slaves, which slavesAdded_
        // makes up for by forcing a full copy.
        std::sort(own_.Slaves.begin(), own_.Slaves.end(),
                  [](const auto& a, const auto& b) { return a.ModbusID < b.ModbusID; });
        for (std::size_t i = 0; i < own_.Slaves.size(); ++i) {
            slaveIndex_[own_.Slaves[i].ModbusID] = static_cast<int16_t>(i);
        }
        slavesAdded_ = true;
    }
    const auto index = static_cast<std::size_t>(slaveIndex_[id]);
    changed_.set(index);
    // Valid only until another slave is added, which may move the entries.
    return &own_.Slaves[index];
}

void StatisticsRecorder::Record(const RequestRecord& request) {
    Count(own_.Counts, request);
    SlaveStatistics& slave = *SlaveOf(request.ModbusID);
    Count(slave.Counts, request);
    if (request.Outcome == AnswerOutcome::Good) {
        slave.LastGoodAnswer = request.Now;
    }
}

// Counts for the port alone: no slave is charged, and Requests stays as it is.
void StatisticsRecorder::RecordLineError(const RequestRecord& record) {
    ++own_.Counts.LineErrors;
    own_.Counts.DroppedFrames += record.DroppedFrames;
}

void StatisticsRecorder::RecordPass(std::chrono::microseconds time) {
    ++own_.Passes;
    own_.PassLast = time;
    own_.PassTotal += time;
}

void StatisticsRecorder::SetSlaveOnline(uint8_t id, bool online, double now) {
    SlaveStatistics& slave = *SlaveOf(id);
    // Repeating the same state keeps OfflineSince at the time the slave first went offline.
    if (slave.Online != online) {
        slave.Online = online;
        slave.OfflineSince = online ? 0 : now;
    }
}

void StatisticsRecorder::Publish() {
    // A reader holding the lock makes this call give up instead of wait. changed_ and slavesAdded_
    // then stay set, so the next successful call also passes on what this one left out.
    std::unique_lock lock(publishedLock_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;
    }
    if (slavesAdded_) {
        published_ = own_;
        slavesAdded_ = false;
    } else {
        // Only what changed: a port with many slaves would otherwise copy kilobytes a request.
        published_.PortNumber = own_.PortNumber;
        CopyCounts(published_.Counts, own_.Counts);
        published_.Passes = own_.Passes;
        published_.PassLast = own_.PassLast;
        published_.PassTotal = own_.PassTotal;
        for (std::size_t i = 0; i < own_.Slaves.size(); ++i) {
            if (changed_.test(i)) {
                CopySlave(published_.Slaves[i], own_.Slaves[i]);
            }
        }
    }
    changed_.reset();
}

PortStatistics StatisticsRecorder::Snapshot() const {
    const std::lock_guard lock(publishedLock_);
    return published_;
}

}  // namespace velkaro
