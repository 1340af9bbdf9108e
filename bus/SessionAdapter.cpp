/*
 * Posts the shutdown to the event loop and reports success before it runs.
 */
#include "bus/SessionAdapter.h"

#include <QMetaObject>

namespace velkaro {

bool SessionAdapter::Kill() {
    QMetaObject::invokeMethod(
        &context_, [this] { session_.BitBtn2Click(); }, Qt::QueuedConnection);
    return true;
}

}  // namespace velkaro
