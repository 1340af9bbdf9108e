#include "core/PointChanges.h"

namespace velkaro {

void PointChanges::SetQuality(PointRecord& point, uint16_t quality) {
    if (point.Quality != quality) {
        point.Quality = quality;
        Mark(point);
    }
}

void PointChanges::Mark(PointRecord& point) {
    if (MarkAlone(point)) {
        List(static_cast<uint16_t>(point.ID));
    }
}

std::vector<uint16_t> PointChanges::Take() {
    std::vector<uint16_t> taken;
    taken.swap(marked_);
    return taken;
}

}  // namespace velkaro
