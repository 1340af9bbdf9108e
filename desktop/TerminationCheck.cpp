/*
 * Lets the application end at once when the count is zero or less, and otherwise turns the user's
 * answer into the result.
 */
#include "desktop/TerminationCheck.h"

#include "desktop/WindowLook.h"

namespace velkaro {

std::unique_ptr<QMessageBox> MakeTerminationQuestion() {
    auto box = std::make_unique<QMessageBox>(
        QMessageBox::Warning, QString::fromLatin1(kTerminationCaption),
        QString::fromLatin1(kTerminationText), QMessageBox::Yes | QMessageBox::No);
    box->setObjectName(QStringLiteral("TerminationQuestion"));
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::No);
    box->setWindowModality(Qt::ApplicationModal);
    box->setWindowIcon(ProgramIcon());
    return box;
}

bool TerminationCheck(std::int64_t objectCount) {
    if (objectCount <= 0) {
        return true;
    }
    // Escape and the box's close button count as No, so only an explicit Yes gives true.
    return MakeTerminationQuestion()->exec() == QMessageBox::Yes;
}

}  // namespace velkaro
