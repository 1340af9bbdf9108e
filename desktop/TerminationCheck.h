// The question asked when the application is about to end while clients still hold objects.
#pragma once

#include <QMessageBox>
#include <cstdint>
#include <memory>

namespace velkaro {

inline constexpr const char* kTerminationCaption = "COM Server Warning";
inline constexpr const char* kTerminationText =
    "There are still active COM objects in this application.  One or more clients may have "
    "references to these objects, so manually closing this application may cause those client "
    "application(s) to fail.\n\nAre you sure you want to close this application?";

// The question, modal for the whole application: a warning with Yes and No, No the default.
std::unique_ptr<QMessageBox> MakeTerminationQuestion();

// True when the application may end: no object is left (objects and locks), or the user
// answered Yes. While the question waits, the event loop keeps serving clients.
bool TerminationCheck(std::int64_t objectCount);

}  // namespace velkaro
