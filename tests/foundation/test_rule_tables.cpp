#include "foundation/DoneTexts.h"
#include "foundation/ProgressWait.h"

#include "TestSupport.h"

#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

// Every entry of the catalog of done texts: what it says when the answer
// confirmed it says done, and what it says when the answer refused it or none
// came never does.
TEST(DoneTexts, OnlyAConfirmingAnswerIsToldAsDone)
{
    ASSERT_FALSE(done::entries().isEmpty());
    const QStringList args = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")};
    for (const done::Entry& entry : done::entries()) {
        SCOPED_TRACE(entry.confirmed.toStdString());
        EXPECT_TRUE(done::saysDone(done::say(entry.claim, done::Heard::Confirmed, args)));
        EXPECT_FALSE(done::saysDone(done::say(entry.claim, done::Heard::Refused, args)));
        EXPECT_FALSE(done::saysDone(done::say(entry.claim, done::Heard::NoAnswer, args)));
        EXPECT_FALSE(entry.noAnswer.isEmpty()) << "nothing said when no answer came";
    }
}

TEST(DoneTexts, ArgumentsAreSetInOnePass)
{
    const auto withArgument = std::find_if(done::entries().begin(), done::entries().end(),
                                           [](const done::Entry& e) { return e.confirmed.contains("%1"); });
    ASSERT_NE(withArgument, done::entries().end());
    const done::Entry& any = *withArgument;
    const QString text = done::say(any.claim, done::Heard::Confirmed, {QStringLiteral("%2 held"), QStringLiteral("x")});
    EXPECT_TRUE(text.contains(QStringLiteral("%2 held"))) << text.toStdString();
}

// Every wait of the table counts from the last sign of progress: each, kept
// alive by progress for twice its (shortened) time-out, does not expire,
// and expires once the progress stops. All waits run side by side.
TEST(ProgressWait, EveryWaitCountsFromTheLastProgress)
{
    constexpr int TIMEOUT_MS = 1000;
    constexpr int BEAT_MS = 50;
    constexpr int BEATS = 2 * TIMEOUT_MS / BEAT_MS;
    std::vector<std::unique_ptr<ProgressWait>> waits;
    std::vector<int> beatsAtExpiry;
    for (const ProgressWait::Entry& entry : ProgressWait::entries()) {
        EXPECT_GT(entry.timeoutMs, 0) << entry.name.toStdString();
        EXPECT_FALSE(entry.resetBy.isEmpty()) << entry.name.toStdString();
        waits.emplace_back(new ProgressWait(entry.kind));
        waits.back()->setTimeoutMs(TIMEOUT_MS);
    }
    beatsAtExpiry.assign(waits.size(), -1);
    int beats = 0;
    int expired = 0;
    for (size_t i = 0; i < waits.size(); ++i) {
        QObject::connect(waits[i].get(), &ProgressWait::expired, [&, i] {
            beatsAtExpiry[i] = beats;
            ++expired;
        });
    }
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        for (auto& wait : waits)
            wait->progress();
        if (++beats == BEATS)
            beat.stop();
    });
    for (auto& wait : waits)
        wait->start();
    beat.start(BEAT_MS);
    ASSERT_TRUE(testsupport::waitFor([&] { return expired == int(waits.size()); }, 10000));
    for (size_t i = 0; i < waits.size(); ++i) {
        const ProgressWait::Entry& entry = ProgressWait::entries().at(int(i));
        EXPECT_EQ(beatsAtExpiry[i], BEATS) << entry.name.toStdString() << " expired while progress kept coming";
        EXPECT_FALSE(waits[i]->isActive());
    }
}
