// The on-demand queues without a port thread: the bound, the merging of reads, and the outcome
// that every queued request ends with.
#include "core/OnDemandQueue.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/CaseName.h"

namespace velkaro {
namespace {

// Drives the on-demand queues by hand, with the test in the place of the port thread. A test
// queues reads and writes by point ID, marks entries of a port's OnDemandQueue as finished, and
// lets RemoveDoneRequests or DropAll report them to the recording handler. The fixture shares one
// database, one mutex, a log and a wake counter with the queues, so a test can see both what was
// queued and what was told. The later tests move unsent writes into a second session and check the
// register counts of one-shot requests.
class OnDemandQueueTest : public testing::Test {
  protected:
    // The tests rely on these IDs: point 1 is a holding register and point 2 a coil, both on COM1;
    // point 3 is a holding register on COM2. Points 1 and 2 therefore share one queue.
    OnDemandQueueTest() {
        for (const auto& [port, kind] : {std::pair{1, kHoldingRegisters}, std::pair{1, kCoils},
                                         std::pair{2, kHoldingRegisters}}) {
            auto p = std::make_unique<PointRecord>();
            p->COMPort = port;
            p->RegisterKind = kind;
            p->RegisterType = std::to_string(kind);
            p->ID = static_cast<uint32_t>(db.PointList.size() + 1);
            db.PointList.push_back(std::move(p));
        }
        db.PointCount = static_cast<int32_t>(db.PointList.size());
        // Port() searches PortList, which is filled from the points here, so the points must be
        // complete first.
        db.BuildTopology();
    }
    PortRecord& Port(int32_t number) {
        for (auto& port : db.PortList) {
            if (port->PortNumber == number) {
                return *port;
            }
        }
        throw std::logic_error("no such port");
    }
    // Results are appended in the order the handlers are called, and the tests index them by that
    // order.
    ResultHandler Record() {
        return [this](const RequestResult& r) { results.push_back(r); };
    }
    // What the port thread does with a request it has finished.
    static void Finish(PollRequest& r, RequestOutcome outcome, uint8_t code = 0) {
        // Done is what lets RemoveDoneRequests take the entry out; an entry without it stays in
        // the queue.
        r.Done = 1;
        r.Outcome = outcome;
        r.ExceptionCode = code;
    }

    // Members are initialised in this order, so db and busy exist before the queues that are built
    // on them. The points are added later, in the constructor body, which works because the queues
    // look points up when a request comes in.
    PointDatabase db;
    std::mutex busy;
    std::vector<std::string> log;
    int wakes = 0;
    OnDemandQueues queues{
        db, busy, [this](const std::string& text, const LogFields&) { log.push_back(text); },
        [this] { ++wakes; }};
    std::vector<RequestResult> results;
};

TEST_F(OnDemandQueueTest, EveryEndedRequestTellsItsHandlerOnceWithItsOutcome) {
    const Queued read = queues.QueueRead(1, Record());
    const Queued write = queues.QueueRegisterWrite(1, 77, Record());
    const Queued coil = queues.QueueCoilWrite(2, 1, Record());
    ASSERT_TRUE(read && write && coil);
    // One wake for each queued request.
    EXPECT_EQ(wakes, 3);
    EXPECT_NE(read.Ticket, write.Ticket);
    PortRecord& com1 = Port(1);
    // Entries stand in the order they were queued: 0 is the read, 1 the register write, 2 the coil
    // write.
    Finish(*com1.OnDemandQueue[0], RequestOutcome::Confirmed);
    Finish(*com1.OnDemandQueue[1], RequestOutcome::Refused, 2);
    RemoveDoneRequests(com1, busy);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].Ticket, read.Ticket);
    EXPECT_EQ(results[0].Outcome, RequestOutcome::Confirmed);
    EXPECT_EQ(results[0].IsWrite, 0);
    EXPECT_EQ(results[1].Ticket, write.Ticket);
    EXPECT_EQ(results[1].Outcome, RequestOutcome::Refused);
    EXPECT_EQ(results[1].ExceptionCode, 2);
    EXPECT_EQ(results[1].WriteValue, 77);
    EXPECT_EQ(results[1].ID, 1);
    EXPECT_EQ(results[1].PortNumber, 1);
    EXPECT_TRUE(queues.WritesQueued(1));  // the coil write
    EXPECT_FALSE(queues.WritesQueued(2));

    // At the session's end the coil write was never sent: dropped. Nothing is told twice.
    queues.DropAll();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[2].Ticket, coil.Ticket);
    EXPECT_EQ(results[2].Outcome, RequestOutcome::Dropped);
    EXPECT_FALSE(queues.AnyWritesQueued());
    // The queues are empty by now, so a second call has nobody left to tell.
    queues.DropAll();
    EXPECT_EQ(results.size(), 3u);
}

// DropAll reports Dropped only for a request that has no outcome yet; one already marked Done
// keeps the outcome it was given, even if RemoveDoneRequests never ran.
TEST_F(OnDemandQueueTest, ARequestFinishedButNotYetRemovedKeepsItsOutcomeAtTheEnd) {
    queues.QueueRegisterWrite(1, 5, Record());
    Finish(*Port(1).OnDemandQueue[0], RequestOutcome::NoAnswer);
    queues.DropAll();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Outcome, RequestOutcome::NoAnswer);
}

// The handler queues on the same port from inside RemoveDoneRequests. A std::mutex cannot be
// locked twice by one thread, so handlers must not be called with a lock held that queueing needs.
// The finished entry is gone afterwards and only the new write of 6 remains.
TEST_F(OnDemandQueueTest, AHandlerMayQueueTheNextRequest) {
    queues.QueueRegisterWrite(
        1, 5, [this](const RequestResult&) { EXPECT_TRUE(queues.QueueRegisterWrite(1, 6)); });
    Finish(*Port(1).OnDemandQueue[0], RequestOutcome::Confirmed);
    RemoveDoneRequests(Port(1), busy);
    ASSERT_EQ(Port(1).OnDemandQueue.size(), 1u);
    EXPECT_EQ(Port(1).OnDemandQueue[0]->WriteValue, 6);
}

TEST_F(OnDemandQueueTest, AReadOfAPointQueuedAndNotYetTakenServesTheNextOnes) {
    const Queued first = queues.QueueRead(1, Record());
    const Queued second = queues.QueueRead(1, Record());
    // The merged read shares the ticket but keeps its own handler, so both callers are told later.
    EXPECT_EQ(second.Ticket, first.Ticket);
    EXPECT_EQ(Port(1).OnDemandQueue.size(), 1u);
    // Once the port thread has taken it up, a new read asks for a new value.
    ASSERT_NE(QueueEntry(Port(1), 0, busy), nullptr);
    const Queued third = queues.QueueRead(1, Record());
    EXPECT_NE(third.Ticket, first.Ticket);
    EXPECT_EQ(Port(1).OnDemandQueue.size(), 2u);
    // Writes are never merged.
    queues.QueueRegisterWrite(1, 3);
    // Equal value and equal point make no difference: two reads and two writes give four entries.
    queues.QueueRegisterWrite(1, 3);
    EXPECT_EQ(Port(1).OnDemandQueue.size(), 4u);

    // Entry 0 is the merged read. The third read, queued after it was taken up, is still waiting
    // and gets no result here.
    Finish(*Port(1).OnDemandQueue[0], RequestOutcome::Confirmed);
    RemoveDoneRequests(Port(1), busy);
    ASSERT_EQ(results.size(), 2u);  // both callers of the merged read
    EXPECT_EQ(results[0].Ticket, first.Ticket);
    EXPECT_EQ(results[1].Ticket, first.Ticket);
}

// The limit is per port, not per point: filling COM1 through point 1 also shuts out point 2, while
// COM2 still accepts.
TEST_F(OnDemandQueueTest, AFullQueueRefusesAndTheFirstRefusalIsLoggedOnce) {
    for (std::size_t i = 0; i < OnDemandQueues::kQueueLimit; ++i) {
        ASSERT_TRUE(queues.QueueRegisterWrite(1, static_cast<uint16_t>(i))) << i;
    }
    const int wakesWhenFull = wakes;
    EXPECT_EQ(queues.QueueRegisterWrite(1, 1, Record()).Refusal, QueueRefusal::QueueFull);
    EXPECT_EQ(queues.QueueCoilWrite(2, 1).Refusal, QueueRefusal::QueueFull);
    EXPECT_EQ(queues.QueueRead(2).Refusal, QueueRefusal::QueueFull);
    EXPECT_EQ(Port(1).OnDemandQueue.size(), OnDemandQueues::kQueueLimit);
    // A refused request leaves the port thread asleep, since there is nothing new to do.
    EXPECT_EQ(wakes, wakesWhenFull);
    // Three refusals in a row, a write, a coil write and a read, leave a single log line.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0],
              " : On-demand queue of COM1 is full (1024 requests); further requests are refused");
    // Another port has its own queue.
    EXPECT_TRUE(queues.QueueRegisterWrite(3, 1));
    // Room again: queued again.
    Finish(*Port(1).OnDemandQueue[0], RequestOutcome::Confirmed);
    // Removing one finished entry frees exactly the place that the next read takes.
    RemoveDoneRequests(Port(1), busy);
    EXPECT_TRUE(queues.QueueRead(2));
    queues.DropAll();
    EXPECT_TRUE(results.empty());  // the refused request was never queued, so never told
    EXPECT_EQ(log.size(), 1u);
}

// Point 1 is a holding register and point 2 a coil, so each is asked for the other's kind of
// write; ID 99 does not exist.
TEST_F(OnDemandQueueTest, RefusalsSayWhyNothingWasQueued) {
    EXPECT_EQ(queues.QueueRead(99).Refusal, QueueRefusal::UnknownPoint);
    EXPECT_EQ(queues.QueueCoilWrite(1, 1).Refusal, QueueRefusal::WrongKind);
    EXPECT_EQ(queues.QueueRegisterWrite(2, 1).Refusal, QueueRefusal::WrongKind);
    EXPECT_EQ(queues.QueueRegisterWrite(99, 1).Refusal, QueueRefusal::UnknownPoint);
    // The port is changed after the topology was built, so the refusal shows that the point's own
    // COMPort is consulted at the time of queueing.
    db.FindPointByID(3)->COMPort = 0;  // on no port
    EXPECT_EQ(queues.QueueRegisterWrite(3, 1).Refusal, QueueRefusal::NoPort);
    EXPECT_EQ(wakes, 0);
}

// Only writes with Sent still 0 are carried over. Reads stay behind, and so does a write that has
// gone out, because the slave may already have acted on it and carrying it would send it twice.
TEST_F(OnDemandQueueTest, ARestartTakesTheWritesThatNoneOfWentOutAndTheEndTellsTheRest) {
    queues.QueueRead(1, Record());
    const Queued unsent = queues.QueueRegisterWrite(1, 5, Record());
    queues.QueueRegisterWrite(1, 6, Record());  // on the line, its echo not yet in
    queues.QueueRegisterWrite(1, 7, Record());  // confirmed, not yet removed
    const Queued coil = queues.QueueCoilWrite(2, 1, Record());
    queues.QueueRegisterWrite(3, 8);
    PortRecord& com1 = Port(1);
    // On COM1 entry 0 is the read, 1 the unsent write of 5, 2 the write of 6, 3 the write of 7 and
    // 4 the coil write.
    com1.OnDemandQueue[2]->Sent = 1;
    com1.OnDemandQueue[3]->Sent = 1;
    Finish(*com1.OnDemandQueue[3], RequestOutcome::Confirmed);
    // Named only after the writes were queued, so the carried name comes from the point as it is
    // when they are taken out.
    db.FindPointByID(1)->TagName = "Hold";

    std::vector<CarriedWrite> carried = queues.TakeUnsentWrites();
    // The write of 5 and the coil write from COM1, then the write of 8 from COM2.
    ASSERT_EQ(carried.size(), 3u);
    EXPECT_EQ(carried[0].request->Ticket, unsent.Ticket);
    EXPECT_EQ(carried[0].PortNumber, 1);
    EXPECT_EQ(carried[0].TagName, "Hold");
    EXPECT_EQ(carried[1].request->Ticket, coil.Ticket);
    EXPECT_EQ(carried[2].PortNumber, 2);
    EXPECT_TRUE(results.empty());  // they go on to the next session, untold

    queues.DropAll();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].Outcome, RequestOutcome::Dropped);  // the read
    // Sent but never answered: whether the slave took the value is unknown, so it is not called
    // Dropped.
    EXPECT_EQ(results[1].Outcome, RequestOutcome::Unconfirmed);
    EXPECT_EQ(results[1].WriteValue, 6);
    EXPECT_EQ(results[2].Outcome, RequestOutcome::Confirmed);
    EXPECT_EQ(results[2].WriteValue, 7);
}

// The next session's points, and a holding register write of the scaled value 10 to point 1
// of the session before (COM1, slave 1, address 1, Mult 1) carried there.
struct Place {
    // The defaults are the place of the written point, so each case spells out only what differs
    // from it.
    int32_t port = 1;
    uint8_t slave = 1;
    int32_t kind = kHoldingRegisters;
    int32_t address = 1;
    double Mult = 1.0;
};

struct CarryCase {
    const char* what;
    std::vector<Place> points;  // IDs from 1 in this order
    // What QueueCarried is to return. The ID and raw value below are compared only when this is
    // Pending.
    RequestOutcome outcome;
    uint16_t ID = 0;  // where it is queued
    uint16_t raw = 0;
};

// The inherited fixture is the session before, with its queues and results; Load fills the
// database of the next one.
class ACarriedWrite : public OnDemandQueueTest, public testing::WithParamInterface<CarryCase> {
  protected:
    static void Load(PointDatabase& into, const std::vector<Place>& places) {
        for (const Place& place : places) {
            auto p = std::make_unique<PointRecord>();
            p->COMPort = place.port;
            p->ModbusID = place.slave;
            p->RegisterKind = place.kind;
            p->RegisterType = std::to_string(place.kind);
            p->Address = place.address;
            p->Mult = place.Mult;
            p->ID = static_cast<uint32_t>(into.PointList.size() + 1);
            into.PointList.push_back(std::move(p));
        }
        into.PointCount = static_cast<int32_t>(into.PointList.size());
        into.BuildTopology();
    }
};

TEST_P(ACarriedWrite, GoesToThePointOfTheSamePlaceScaledAsThatPointIs) {
    // The rule stays with the request, so the next session can work out the raw value from its own
    // point. With Mult 0.25 the value 10 becomes 40; with 0.0001 it would be 100000, which does
    // not fit 16 bits, so there is no value.
    const RawValueRule scaled = [](const PointRecord& p) -> std::optional<uint16_t> {
        const double raw = 10 / p.Mult;
        return raw <= 0xFFFF ? std::optional<uint16_t>(static_cast<uint16_t>(raw)) : std::nullopt;
    };
    const Queued write = queues.QueueRegisterWrite(1, 10, Record(), scaled);
    std::vector<CarriedWrite> carried = queues.TakeUnsentWrites();
    ASSERT_EQ(carried.size(), 1u);

    PointDatabase next;
    Load(next, GetParam().points);
    int nextWakes = 0;
    // A separate wake counter shows that the new session's queues, not the old ones, do the
    // waking.
    OnDemandQueues nextQueues(next, busy, {}, [&] { ++nextWakes; });
    EXPECT_EQ(nextQueues.QueueCarried(std::move(carried[0])), GetParam().outcome);
    if (GetParam().outcome != RequestOutcome::Pending) {
        ASSERT_EQ(results.size(), 1u);  // told at once, and only once
        EXPECT_EQ(results[0].Outcome, GetParam().outcome);
        EXPECT_EQ(results[0].Ticket, write.Ticket);
        EXPECT_EQ(nextWakes, 0);
        return;
    }
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(nextWakes, 1);
    // In each Pending case all points are on port 1, so the first port is COM1.
    PortRecord& com1 = *next.PortList.front();
    ASSERT_EQ(com1.OnDemandQueue.size(), 1u);
    PollRequest& queued = *com1.OnDemandQueue.front();
    EXPECT_EQ(queued.PointIDs, std::vector<uint16_t>{GetParam().ID});
    EXPECT_EQ(queued.WriteValue, GetParam().raw);
    EXPECT_EQ(queued.Sent, 0);
    Finish(queued, RequestOutcome::Confirmed);
    RemoveDoneRequests(com1, busy);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Ticket, write.Ticket);  // a waiter knows its write by the ticket
    EXPECT_EQ(results[0].ID, GetParam().ID);
    EXPECT_EQ(results[0].Outcome, RequestOutcome::Confirmed);
}

// A match needs the same port, slave, kind and address; the ID alone does not count, as the moved
// point shows. Where two points share the place, one is still chosen: ID 1 with Mult 0.5 gives 20
// and not 40, and if ID 1 now lies at another address, the first match, ID 2, is taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, ACarriedWrite,
    testing::Values(
        CarryCase{"the same point", {Place{}}, RequestOutcome::Pending, 1, 10},
        CarryCase{"moved to another ID by an item above it",
                  {Place{.kind = kCoils}, Place{.address = 2}, Place{}},
                  RequestOutcome::Pending,
                  3,
                  10},
        CarryCase{"scaled otherwise", {Place{.Mult = 0.25}}, RequestOutcome::Pending, 1, 40},
        CarryCase{"of its ID and another at the same place",
                  {Place{.Mult = 0.5}, Place{.Mult = 0.25}},
                  RequestOutcome::Pending,
                  1,
                  20},
        CarryCase{"of another ID and two at the same place",
                  {Place{.address = 9}, Place{.Mult = 0.5}, Place{.Mult = 0.25}},
                  RequestOutcome::Pending,
                  2,
                  20},
        CarryCase{
            "the point takes no such value", {Place{.Mult = 0.0001}}, RequestOutcome::OutOfRange},
        CarryCase{"gone", {}, RequestOutcome::Dropped},
        CarryCase{"another address", {Place{.address = 2}}, RequestOutcome::Dropped},
        CarryCase{"another kind at the address",
                  {Place{.kind = kInputRegisters}},
                  RequestOutcome::Dropped},
        CarryCase{"another slave", {Place{.slave = 2}}, RequestOutcome::Dropped},
        CarryCase{"another port", {Place{.port = 2}}, RequestOutcome::Dropped}),
    test::CaseName());

// Without a scaling rule the value goes over unchanged. If Mult 0.5 were applied, the 1 would turn
// into 2. The same queues stand in for the next session here, and taking the write out has left
// them empty.
TEST_F(OnDemandQueueTest, ARawWriteIsCarriedAsItStands) {
    queues.QueueCoilWrite(2, 1, Record());
    std::vector<CarriedWrite> carried = queues.TakeUnsentWrites();
    ASSERT_EQ(carried.size(), 1u);
    db.FindPointByID(2)->Mult = 0.5;  // a raw write does not follow the scaling
    EXPECT_EQ(queues.QueueCarried(std::move(carried[0])), RequestOutcome::Pending);
    ASSERT_EQ(Port(1).OnDemandQueue.size(), 1u);
    EXPECT_EQ(Port(1).OnDemandQueue[0]->WriteValue, 1);
    EXPECT_EQ(Port(1).OnDemandQueue[0]->RegisterKind, kCoils);
}

// A one-shot request is of one point: as many registers as its value, whole, as the cyclic plan
// reads it, also where the slave takes fewer a request (the value is never cut, which would
// tear it), and never more than one value's 4 registers, far within the protocol's limits.
TEST(OnDemandRequests, AskForOnePointsWholeValueWhateverTheSlavesLimit) {
    PointDatabase db;
    const std::vector<ValueLayout> layouts = {{PointFormat::Uint16, false, false, 0, 0},
                                              {PointFormat::Float32, true, false, 0, 0},
                                              {PointFormat::Float64, false, false, 0, 0},
                                              {PointFormat::Uint16, false, false, 3, 4}};
    for (const ValueLayout& layout : layouts) {
        auto p = std::make_unique<PointRecord>();
        p->COMPort = 1;
        // Addresses 10, 20, 30 and 40 keep the values apart, as the longest takes 4 registers.
        p->Address = 10 * static_cast<int32_t>(db.PointList.size() + 1);
        p->Layout = layout;
        p->ID = static_cast<uint32_t>(db.PointList.size() + 1);
        db.PointList.push_back(std::move(p));
    }
    db.PointCount = static_cast<int32_t>(db.PointList.size());
    // A limit of 2 lies below the 4 registers of the Float64 point, so a request cut to the limit
    // would show in the counts.
    db.RegisterLimits[{1, 1}] = 2;
    db.BuildTopology();
    ASSERT_EQ(db.PortList.at(0)->PLCs.at(0)->MaxRegisters, 2);
    std::mutex busy;
    OnDemandQueues queues{db, busy};
    // Read and write alternate for each point, so the counts below come in pairs.
    for (uint16_t ID = 1; ID <= 4; ++ID) {
        ASSERT_TRUE(queues.QueueRead(ID));
        ASSERT_TRUE(queues.QueueRegisterWrite(ID, 1));
    }
    std::vector<int32_t> counts;
    for (const auto& r : db.PortList.at(0)->OnDemandQueue) {
        counts.push_back(r->Count);
        // The points share a port and still get a request each.
        EXPECT_EQ(r->PointIDs.size(), 1U);
    }
    // Per point, read then write: 1 for Uint16, 2 for Float32, 4 for Float64 despite the limit of
    // 2, and 1 for the last Uint16.
    EXPECT_EQ(counts, (std::vector<int32_t>{1, 1, 2, 2, 4, 4, 1, 1}));
}

}  // namespace
}  // namespace velkaro
