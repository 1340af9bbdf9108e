// The question before the application ends while clients hold objects: found among the
// top-level windows while it waits, read, and answered.
#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "desktop/TerminationCheck.h"

namespace velkaro {
namespace {

// Waits for the next message box to appear, notes what it says and answers it.
class Answerer {
  public:
    using Answer = std::function<void(QMessageBox&)>;

    // TerminationCheck does not return until its question is answered, so the answer has to come
    // from its event loop. An Answerer is therefore created before the call, and its timer looks
    // for the box every 20 ms while the call waits.
    explicit Answerer(Answer answer) : answer_(std::move(answer)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
        timer_.start();
    }

    // Copies of what the box showed, taken before it is answered so that the test can check them
    // after the question has gone. They keep these defaults if no box appeared, so check found
    // first.
    bool found = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    Qt::WindowModality modality = Qt::NonModal;

  private:
    static constexpr int kTries = 500;  // ten seconds

    void Look() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box == nullptr || !box->isVisible()) {
                continue;
            }
            // Stopped before the answer runs: an answer may process events itself, and another
            // tick would then find the same box and answer it twice.
            timer_.stop();
            found = true;
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->standardButtons();
            // The box hands out its default button as a pointer; this turns it back into the enum
            // value that the tests compare.
            defaultButton = box->standardButton(box->defaultButton());
            modality = box->windowModality();
            answer_(*box);
            return;
        }
        if (++tries_ == kTries) {  // never there: a test that fails, not one that hangs
            timer_.stop();
            // Closing the modal window ends the wait inside the call under test, so the test can
            // go on and fail at its own checks.
            if (QWidget* modal = QApplication::activeModalWidget()) {
                modal->close();
            }
        }
    }

    Answer answer_;
    QTimer timer_;
    int tries_ = 0;
};

// Builds an answer that presses the given standard button. The box must contain that button,
// because the lookup yields null otherwise.
Answerer::Answer Click(QMessageBox::StandardButton which) {
    return [which](QMessageBox& box) { box.button(which)->click(); };
}

TEST(TheTerminationCheck, LetsTheApplicationEndWhenNoClientHoldsAnObject) {
    // Armed although no question is expected: if one did appear, it would be answered and recorded
    // instead of blocking the test.
    Answerer answerer(Click(QMessageBox::No));
    EXPECT_TRUE(TerminationCheck(0));
    // Leaves time for about five looks at 20 ms, so a box that came up without blocking would be
    // noticed too.
    QTest::qWait(100);
    EXPECT_FALSE(answerer.found);
}

TEST(TheTerminationCheck, AsksTheUserWithAWarningWhoseDefaultIsNo) {
    Answerer answerer(Click(QMessageBox::No));
    EXPECT_FALSE(TerminationCheck(2));
    // Stops here if there was no box, since the comparisons below would only see the default
    // values.
    ASSERT_TRUE(answerer.found);
    EXPECT_EQ(answerer.title.toStdString(), "COM Server Warning");
    EXPECT_EQ(answerer.text.toStdString(),
              "There are still active COM objects in this application.  One or more clients may "
              "have references to these objects, so manually closing this application may cause "
              "those client application(s) to fail.\n\nAre you sure you want to close this "
              "application?");
    EXPECT_EQ(answerer.icon, QMessageBox::Warning);
    EXPECT_EQ(answerer.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(answerer.defaultButton, QMessageBox::No);
    EXPECT_EQ(answerer.modality, Qt::ApplicationModal);
}

TEST(TheTerminationCheck, EndsOnYes) {
    Answerer answerer(Click(QMessageBox::Yes));
    EXPECT_TRUE(TerminationCheck(1));
    EXPECT_TRUE(answerer.found);
}

TEST(TheTerminationCheck, KeepsTheApplicationWhenEnterTakesTheDefault) {
    // The key goes to the box, not to a particular button, so the box's own default decides. The
    // result false shows that Enter means No.
    Answerer answerer([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); });
    EXPECT_FALSE(TerminationCheck(1));
    EXPECT_TRUE(answerer.found);
}

TEST(TheTerminationCheck, KeepsServingEventsWhileItWaits) {
    // Client calls arrive as events; they are answered while the user thinks.
    int served = 0;
    QTimer client;
    client.setInterval(10);
    QObject::connect(&client, &QTimer::timeout, [&] { ++served; });
    client.start();
    Answerer answerer([&](QMessageBox& box) {
        // The box stays open until three ticks of the 10 ms timer have been served, so the count
        // proves that events ran during the question. On a time-out the failure is recorded and No
        // is still clicked, because otherwise TerminationCheck would not return.
        if (!QTest::qWaitFor([&] { return served >= 3; }, 10000)) {
            ADD_FAILURE() << "no event served while the question waited";
        }
        box.button(QMessageBox::No)->click();
    });
    EXPECT_FALSE(TerminationCheck(1));
    EXPECT_GE(served, 3);
}

}  // namespace
}  // namespace velkaro
