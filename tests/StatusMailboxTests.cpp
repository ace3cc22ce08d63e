// The status mailbox: one line, the latest wins, taken once; and the engine lock it runs under.
#include "support/ManualClock.h"
#include "support/Strings.h"

#include "engine/ProgrammingEngine.h"
#include "engine/StatusMailbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace
{

using testsupport::ManualClock;

// Builds the mailbox on a lock that the fixture owns, as the mailbox is handed its lock rather
// than making one. The lock is declared first so that it is constructed before the mailbox and
// destroyed after it.
class StatusMailboxTest : public ::testing::Test
{
protected:
    // Folds takeStatus()'s bool and out-parameter into one value, so a test can tell "nothing
    // pending" (nullopt) from an empty text.
    std::optional<juce::String> taken()
    {
        juce::String text;
        if (mailbox.takeStatus (text))
            return text;
        return std::nullopt;
    }

    juce::CriticalSection lock;
    StatusMailbox mailbox { lock };
};

TEST_F (StatusMailboxTest, LatestMessageWinsAndIsTakenOnce)
{
    mailbox.postStatus ("Flash Erased");
    mailbox.postStatus ("Programming progress: 10%");

    EXPECT_EQ (taken(), juce::String ("Programming progress: 10%"));
    EXPECT_EQ (taken(), std::nullopt);
}

TEST_F (StatusMailboxTest, TakingWithNothingPendingReturnsFalseAndLeavesTheText)
{
    EXPECT_EQ (taken(), std::nullopt) << "a new mailbox holds nothing";

    mailbox.postStatus ("Device connected");
    ASSERT_EQ (taken(), juce::String ("Device connected"));

    // The text starts non-empty so that a failed take that cleared it would show.
    juce::String text ("untouched");
    EXPECT_FALSE (mailbox.takeStatus (text));
    EXPECT_EQ (text, juce::String ("untouched")) << "a failed take hands out nothing";
}

TEST_F (StatusMailboxTest, SameTextPostedAgainAfterItWasTakenIsDeliveredAgain)
{
    mailbox.postStatus ("There was no response from device");
    ASSERT_EQ (taken(), juce::String ("There was no response from device"));

    mailbox.postStatus ("There was no response from device");
    EXPECT_EQ (taken(), juce::String ("There was no response from device"));
    EXPECT_EQ (taken(), std::nullopt);
}

// The engine's own lock: answer handling posts while it already holds it, and the forwarder on the
// message thread must be kept out while the worker holds it.
class EngineLockTest : public ::testing::Test
{
protected:
    // Tries the lock from a second thread because juce::CriticalSection is re-entrant: tryEnter()
    // on the thread that holds it would succeed and prove nothing. The join comes before `entered`
    // is read, so the two threads never touch it at once.
    static bool otherThreadCanEnter (juce::CriticalSection& lock)
    {
        bool entered = false;
        std::thread other ([&] {
            entered = lock.tryEnter();
            if (entered)
                lock.exit();
        });
        other.join();
        return entered;
    }

    ManualClock clock;
    ProgrammingEngine engine { clock };
};

TEST_F (EngineLockTest, PostingWhileHoldingTheLockOnTheSameThreadWorks)
{
    // Entered twice by the same thread, and then used by the post and the take. With a lock that
    // is not re-entrant this test would hang, not fail an expectation.
    const juce::ScopedLock outer (engine.getLock());
    const juce::ScopedLock inner (engine.getLock());

    engine.postStatus ("Flash Erased");

    juce::String text;
    EXPECT_TRUE (engine.takeStatus (text));
    EXPECT_EQ (text, juce::String ("Flash Erased"));
}

TEST_F (EngineLockTest, AnotherThreadIsKeptOutWhileTheLockIsHeld)
{
    {
        const juce::ScopedLock held (engine.getLock());
        EXPECT_FALSE (otherThreadCanEnter (engine.getLock()));
    }

    EXPECT_TRUE (otherThreadCanEnter (engine.getLock())) << "released again after the holder left";
}

TEST_F (EngineLockTest, APostFromAnotherThreadWaitsUntilTheLockIsReleased)
{
    // Declared outside the block because the join must wait until `held` is gone: joining inside
    // would deadlock, with the poster waiting for the lock and this thread for the poster.
    std::thread poster;
    {
        const juce::ScopedLock held (engine.getLock());
        poster = std::thread ([this] { engine.postStatus ("Device connected"); });

        // Plenty of time for an unguarded post to land.
        std::this_thread::sleep_for (std::chrono::milliseconds (50));

        juce::String text;
        EXPECT_FALSE (engine.takeStatus (text)) << "the post got in while the lock was held";
    }
    poster.join();

    juce::String text;
    EXPECT_TRUE (engine.takeStatus (text));
    EXPECT_EQ (text, juce::String ("Device connected"));
}

} // namespace
