// A write passed through as it came (05, 06, 15, 16), once its slave has confirmed it: the
// points that it wrote whole show the values written, as a read of them would.
#pragma once

#include "core/PortRecords.h"
#include "engine/Decode.h"

namespace velkaro {

// Updates the port's points that the confirmed write request.RawPdu covers; nothing for any
// other request or answer.
void UpdateRawWrittenPoints(const PortRecord& port, const PollRequest& request,
                            const PointUpdate& update);

}  // namespace velkaro
