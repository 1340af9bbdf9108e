// velkaroctl watch: one read of the points, then the server's PointsChanged signals, shown as
// a table after every batch that touched the points shown.
#pragma once

#include <QDBusMessage>
#include <QObject>

#include <atomic>
#include <ostream>
#include <vector>

#include "clients/velkaroctl/Commands.h"
#include "clients/velkaroctl/Points.h"

namespace velkaro::ctl {

// Collects the rows that PointsChanged brings, until they are taken.
class ChangeWatch : public QObject {
    Q_OBJECT

  public:
    explicit ChangeWatch(LinkClient& client);
    std::vector<PointValueRow> Take();

  public slots:
    void Changed(const QDBusMessage& signal);

  private:
    std::vector<PointValueRow> rows_;
};

void Watch(LinkClient& client, const Options& options, std::ostream& out,
           const std::atomic<bool>& stop);

}  // namespace velkaro::ctl
