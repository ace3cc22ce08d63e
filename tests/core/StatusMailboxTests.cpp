// The status mailbox: one line, the latest wins, taken once; and the engine lock it runs under.
#include "support/ManualClock.h"
#include "support/Strings.h"

#include "engine/core/ProgrammingEngine.h"
#include "engine/core/StatusMailbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace
{

using testsupport::ManualClock;

// Exercises the mailbox first by itself and then through the engine that owns the lock. The first
// fixture pairs a mailbox with a plain recursive mutex and reads it through taken(), so posting,
// replacing and emptying can be followed on one thread. The second uses the engine's lock from two
// threads to show that the holder may enter again while others wait.
class StatusMailboxTest : public ::testing::Test
{
protected:
    // Folds the success flag and the output text into one value, so a test can tell an empty
    // mailbox from a message with no text.
    std::optional<std::string> taken()
    {
        std::string text;
        if (mailbox.takeStatus (text))
            return text;
        return std::nullopt;
    }

    // Must be declared before the mailbox, which is constructed with a reference to it; members
    // are built in declaration order.
    std::recursive_mutex lock;
    StatusMailbox mailbox { lock };
};

TEST_F (StatusMailboxTest, LatestMessageWinsAndIsTakenOnce)
{
    mailbox.postStatus ("Flash Erased");
    mailbox.postStatus ("Programming progress: 10%");

    EXPECT_EQ (taken(), std::string ("Programming progress: 10%"));
    EXPECT_EQ (taken(), std::nullopt);
}

TEST_F (StatusMailboxTest, TakingWithNothingPendingReturnsFalseAndLeavesTheText)
{
    EXPECT_EQ (taken(), std::nullopt) << "a new mailbox holds nothing";

    mailbox.postStatus ("Device connected");
    ASSERT_EQ (taken(), std::string ("Device connected"));

    std::string text ("untouched");
    EXPECT_FALSE (mailbox.takeStatus (text));
    EXPECT_EQ (text, std::string ("untouched")) << "a failed take hands out nothing";
}

TEST_F (StatusMailboxTest, SameTextPostedAgainAfterItWasTakenIsDeliveredAgain)
{
    mailbox.postStatus ("There was no response from device");
    ASSERT_EQ (taken(), std::string ("There was no response from device"));

    mailbox.postStatus ("There was no response from device");
    EXPECT_EQ (taken(), std::string ("There was no response from device"));
    EXPECT_EQ (taken(), std::nullopt);
}

// The engine's own lock: answer handling posts while it already holds it, and the forwarder on the
// message thread must be kept out while the worker holds it.
class EngineLockTest : public ::testing::Test
{
protected:
    // The attempt has to come from a second thread, because a recursive mutex would let its
    // current holder in again. Joining before the return makes the result safe to read, and a
    // successful try is unlocked at once so the probe leaves the lock as it found it.
    static bool otherThreadCanEnter (std::recursive_mutex& lock)
    {
        bool entered = false;
        std::thread other ([&] {
            entered = lock.try_lock();
            if (entered)
                lock.unlock();
        });
        other.join();
        return entered;
    }

    ManualClock clock;
    ProgrammingEngine engine { clock };
};

TEST_F (EngineLockTest, PostingWhileHoldingTheLockOnTheSameThreadWorks)
{
    const std::scoped_lock outer (engine.getLock());
    // With a mutex that was not recursive, this second lock on the same thread could never be
    // properly acquired.
    const std::scoped_lock inner (engine.getLock());

    engine.postStatus ("Flash Erased");

    std::string text;
    EXPECT_TRUE (engine.takeStatus (text));
    EXPECT_EQ (text, std::string ("Flash Erased"));
}

TEST_F (EngineLockTest, AnotherThreadIsKeptOutWhileTheLockIsHeld)
{
    {
        const std::scoped_lock held (engine.getLock());
        EXPECT_FALSE (otherThreadCanEnter (engine.getLock()));
    }

    EXPECT_TRUE (otherThreadCanEnter (engine.getLock())) << "released again after the holder left";
}

TEST_F (EngineLockTest, APostFromAnotherThreadWaitsUntilTheLockIsReleased)
{
    // Declared outside the block so that it can be joined after the lock is released. Joining
    // inside would deadlock, with the poster waiting for the lock and the holder waiting for the
    // poster.
    std::thread poster;
    {
        const std::scoped_lock held (engine.getLock());
        poster = std::thread ([this] { engine.postStatus ("Device connected"); });

        // Plenty of time for an unguarded post to land.
        std::this_thread::sleep_for (std::chrono::milliseconds (50));

        std::string text;
        // This thread can still look into the mailbox, since it is the one holding the lock. The
        // check must not return early: destroying a thread that has not been joined ends the
        // program.
        EXPECT_FALSE (engine.takeStatus (text)) << "the post got in while the lock was held";
    }
    poster.join();

    std::string text;
    EXPECT_TRUE (engine.takeStatus (text));
    EXPECT_EQ (text, std::string ("Device connected"));
}

} // namespace
