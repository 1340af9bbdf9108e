// Which points clients have not yet been told about: the port threads mark a point when its
// Value, RealValue or Quality changes, and the main thread takes the marks in batches and sends
// the points' values as they are then. A point that changes again before it was taken stays
// marked once, so its latest value goes out and none of its changes is lost: each one is sent
// or replaced by a later one.
//
// Everything here runs under the point value lock, as the changes of the value fields do.
#pragma once

#include <cstdint>
#include <vector>

#include "core/PointRecord.h"

namespace velkaro {

class PointChanges {
  public:
    // What clients see of a point's value fields; the time stamp alone is no change.
    struct Seen {
        uint64_t RealValue;
        double Value;
        uint16_t Quality;
    };
    static Seen Of(const PointRecord& point) {
        return {point.RealValue, point.Value, point.Quality};
    }

    // Marks the point when what clients see of it differs from before. Inline: a block's
    // decoding notes every point of it.
    void Note(PointRecord& point, const Seen& before) {
        // Values compare as numbers: a scaled value is never NaN.
        if (point.RealValue != before.RealValue || point.Value != before.Value ||
            point.Quality != before.Quality) {
            Mark(point);
        }
    }
    // Sets the point's Quality, marking it when that is a change.
    void SetQuality(PointRecord& point, uint16_t quality);
    // Marks the point unless it is marked already.
    void Mark(PointRecord& point);
    // Mark in two steps, for many points at once: the mark of the point, true when it was not
    // marked before (thread-safe for distinct points), then the listing of its ID, in the order
    // the marks were made.
    static bool MarkAlone(PointRecord& point) {
        if (point.ChangeMarked != 0) {
            return false;
        }
        point.ChangeMarked = 1;
        return true;
    }
    void List(uint16_t ID) { marked_.push_back(ID); }

    // The IDs marked since the last call, in the order first marked. The points keep their
    // marks until the taker has read them (Taken), so a change meanwhile adds no second entry.
    std::vector<uint16_t> Take();
    // The point has been read for clients: its next change marks it again.
    static void Taken(PointRecord& point) { point.ChangeMarked = 0; }

  private:
    std::vector<uint16_t> marked_;
};

}  // namespace velkaro
