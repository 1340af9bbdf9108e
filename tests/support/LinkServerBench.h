// A session for the LinkServer methods without the application: a point database built from
// points through the real topology builder, the locks, the one-shot queues, and a clock and
// texts that the test fixes.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "automation/LinkServerMethods.h"

namespace velkaro::test {

// One configured point, as the loader would leave it.
struct PointSpec {
    uint16_t ID = 0;
    std::string TagName;
    int32_t COMPort = 1;
    uint8_t ModbusID = 1;
    std::string RegisterType = "4";
    int32_t Address = 1;
    double Mult = 1.0;
    double Delta = 0.0;
    int32_t Accuracy = 0;
    int32_t BaudRate = 9600;
    int32_t DataBits = 8;
    int32_t StopBits = 1;
    int32_t Parity = 0;
    int32_t SWControl = 0;
    int32_t HWControl = 0;
};

class BenchSession : public LinkServerSession {
  public:
    static constexpr double kStartTime = 45292.25;  // 2024-01-01 06:00
    static constexpr double kNow = 45292.75;

    // Loads the points in file order and builds the ports, PLCs and ID index from them.
    void Start(const std::vector<PointSpec>& points) {
        database_ = std::make_unique<PointDatabase>();
        for (const PointSpec& spec : points) {
            database_->PointList.push_back(MakeRecord(spec));
        }
        database_->PointCount = static_cast<int32_t>(points.size());
        database_->BuildTopology();
        queues_.emplace(*database_, QueueBusy);
    }
    void Stop() {
        queues_.reset();
        database_.reset();
    }

    // The copy that polling updates and that calls by ID read.
    PointRecord& Point(uint16_t ID) { return *database_->FindPointByID(ID); }
    // Gives the point new values as a port thread does: under the point value lock, marked for
    // clients when what they see changed.
    void Update(uint16_t ID, uint64_t raw, double value, uint16_t quality = kQualityGood) {
        const std::lock_guard lock(ValueLock);
        PointRecord& p = Point(ID);
        const PointChanges::Seen before = PointChanges::Of(p);
        p.RealValue = raw;
        p.Value = value;
        p.Quality = quality;
        database_->Changes.Note(p, before);
    }
    PortRecord& Port(std::size_t position) { return *database_->PortList.at(position); }

    const PointDatabase* Database() const override { return database_.get(); }
    OnDemandQueues* Queues() override { return queues_ ? &*queues_ : nullptr; }
    std::mutex& PointValueLock() override { return ValueLock; }
    double StartTime() const override { return kStartTime; }
    std::string VersionText() const override { return Version; }
    std::string ServerName() const override { return Name; }
    double Now() const override { return kNow; }
    std::vector<PortStatistics> Statistics() const override { return Stats; }
    std::vector<PortDeviceRow> PortDevices() const override { return Devices; }
    const LogRing* RecentLog() const override { return &Log; }
    bool Restart() override {
        ++Restarts;
        return true;
    }
    bool Kill() override {
        ++Kills;
        return true;
    }

    std::mutex ValueLock;
    std::mutex QueueBusy;
    std::string Version = "2.0.0.1";
    std::string Name = "Velkaro II";
    int Restarts = 0;
    int Kills = 0;
    std::vector<PortStatistics> Stats;   // what Statistics gives
    std::vector<PortDeviceRow> Devices;  // what PortDevices gives
    LogRing Log{8};                      // what RecentLog gives: a small ring, soon full

  private:
    static std::unique_ptr<PointRecord> MakeRecord(const PointSpec& spec) {
        auto p = std::make_unique<PointRecord>();
        p->TagName = spec.TagName;
        p->ModbusID = spec.ModbusID;
        p->RegisterType = spec.RegisterType;
        p->RegisterKind = KindOf(spec.RegisterType);
        p->Address = spec.Address;
        p->Mult = spec.Mult;
        p->Delta = spec.Delta;
        p->Accuracy = spec.Accuracy;
        p->TimeStamp = kStartTime;
        p->Quality = kQualityNotReadYet;
        p->ID = spec.ID;
        p->COMPort = spec.COMPort;
        p->BaudRate = spec.BaudRate;
        p->DataBits = spec.DataBits;
        p->StopBits = spec.StopBits;
        p->Parity = spec.Parity;
        p->SWControl = spec.SWControl;
        p->HWControl = spec.HWControl;
        return p;
    }
    static int32_t KindOf(const std::string& type) {
        switch (type.empty() ? '4' : type[0]) {
            case '0':
                return kCoils;
            case '1':
                return kDiscreteInputs;
            case '3':
                return kInputRegisters;
            default:
                return kHoldingRegisters;
        }
    }

    std::unique_ptr<PointDatabase> database_;
    std::optional<OnDemandQueues> queues_;
};

}  // namespace velkaro::test
