/*
 * Adds lines to a CommandComponent and reads them back, checking that they stay in arrival order,
 * that repeats are kept and that at most ten remain.
 */
#include "support/Strings.h"
#include "ui/CommandComponent.h"

#include <gtest/gtest.h>

TEST (MessageLog, KeepsLinesInArrivalOrderIncludingDuplicates)
{
    CommandComponent log;
    log.addLine ("Device connected");
    log.addLine ("Flash Erased");
    log.addLine ("Flash Erased");

    EXPECT_EQ (log.getLines(), juce::StringArray ({ "Device connected", "Flash Erased", "Flash Erased" }));
}

TEST (MessageLog, KeepsOnlyTheLastTenLines)
{
    CommandComponent log;
    juce::StringArray sent;

    for (int i = 1; i <= 25; ++i)
    {
        const auto line = "line " + juce::String (i);
        log.addLine (line);
        sent.add (line);

        const int kept = juce::jmin (i, 10);
        ASSERT_EQ (log.getLines().size(), kept) << "after line " << i;
        for (int k = 0; k < kept; ++k)
            ASSERT_EQ (log.getLines()[k], sent[i - kept + k]) << "after line " << i;
    }
}

TEST (MessageLog, EleventhLineDropsTheFirst)
{
    CommandComponent log;
    for (int i = 0; i < 10; ++i)
        log.addLine ("same");
    // Nine of the equal lines must remain, so the repeats are dropped one at a time.
    log.addLine ("newest");

    ASSERT_EQ (log.getLines().size(), 10);
    EXPECT_EQ (log.getLines()[0], "same");
    EXPECT_EQ (log.getLines()[8], "same");
    EXPECT_EQ (log.getLines()[9], "newest");
}
