// The main panel's buttons and connection watchdog driving real connections: each test owns a
// panel, clicks its buttons through the framework and runs the message loop, while the simulated
// unit plays the device behind hidapi. Expected controls and log lines are written out from the
// panel's documented behaviour, not taken from its code.
#include "support/CaseName.h"
#include "support/LogLines.h"
#include "support/MessageLoopWait.h"
#include "support/PanelDriver.h"
#include "support/Strings.h"
#include "support/Threads.h"
#include "support/Timing.h"
#include "support/Tolerances.h"
#include "support/UnitSetup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;

namespace
{

// ---- The controls in each state of a connection (Connect, Disconnect, Load file, Program, Main, Front) ----

const ControlRow idle { shownEnabled, hiddenEnabled, shownDisabled, shownDisabled, hiddenDisabled, hiddenDisabled };
// A failed attempt leaves "Disconnect" disabled behind its hiding.
const ControlRow idleAfterFailure { shownEnabled,  hiddenDisabled, shownDisabled,
                                    shownDisabled, hiddenDisabled, hiddenDisabled };
// Reached by disconnecting while the image buttons are on show: they stay visible and enabled
// although no connection is left.
const ControlRow idleWithFirmwareShown { shownEnabled,  hiddenEnabled, shownDisabled,
                                         shownDisabled, shownEnabled,  shownEnabled };
// Nothing but "Disconnect" is visible and it is disabled, so an attempt under way cannot be broken
// off from the panel.
const ControlRow connecting {
    hiddenEnabled, shownDisabled, shownDisabled, shownDisabled, hiddenDisabled, hiddenDisabled
};
const ControlRow connectingWithFirmwareShown { hiddenEnabled, shownDisabled, shownDisabled,
                                               shownDisabled, shownEnabled,  shownEnabled };
// "Program" is already enabled although the attempt has not succeeded yet, because an image was
// chosen with buttons left over from the connection before.
const ControlRow connectingWithImage { hiddenEnabled, shownDisabled,  shownDisabled,
                                       shownEnabled,  hiddenDisabled, hiddenDisabled };
const ControlRow connected { hiddenEnabled, shownEnabled, shownEnabled, shownDisabled, hiddenDisabled, hiddenDisabled };
const ControlRow choosing { hiddenEnabled, shownEnabled, shownEnabled, shownDisabled, shownEnabled, shownEnabled };
// Differs from choosing only in "Program", which stays enabled because an image was already chosen
// on this connection.
const ControlRow choosingAgain { hiddenEnabled, shownEnabled, shownEnabled, shownEnabled, shownEnabled, shownEnabled };

// Gives each test its own panel against one simulated unit that the whole process shares. Tests
// that need other devices configure the unit again before they click "Connect".
class PanelActionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        simunit::unit().configure (unitWith (simunit::DeviceSet::one));
        // Must run before any test counts threads; otherwise the timer thread, started by the
        // first timer, would look like an extra worker.
        warmUpTimerThread();
        driver = std::make_unique<PanelDriver>();
    }

    void TearDown() override { driver.reset(); }

    // Connect and wait for the version line, so later lines come in a known order.
    void connectAndWaitForVersion()
    {
        ASSERT_TRUE (driver->click ("Connect"));
        ASSERT_TRUE (waitUntil ([&] { return driver->lines().size() >= 2; }, 3000, coarseSliceMs))
            << ::testing::PrintToString (driver->lines());
        // A failing ASSERT leaves only this helper and not the test that called it, which is why
        // callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ (driver->lines(), linesOf ({ deviceConnected, "Bootloader Firmware Version: 1.5" }));
    }

    // Returns once the run has been started, not when it is finished; callers wait for a number of
    // program requests to know how far it has got.
    void startMainImageRun()
    {
        ASSERT_NO_FATAL_FAILURE (connectAndWaitForVersion());
        ASSERT_TRUE (driver->programMainImage());
    }

    std::unique_ptr<PanelDriver> driver;
};

// ---- Every transition of a connection, with all six controls after each step ----

enum class Act
{
    click,    // the named button, recorded right after the panel acted on it
    watchdog, // wait until the connection watchdog has stopped
    unplug,   // the unit goes away (only while no connection exists)
    plugIn
};

// One action and the six controls expected after it. The button is null for all actions except a
// click, and the trace text depends on that.
struct Step
{
    Act act;
    const char* button;
    ControlRow expected;
};

struct Walk
{
    const char* name;
    simunit::DeviceSet devices;
    std::vector<Step> steps;
};

void PrintTo (const Walk& walk, std::ostream* os)
{
    *os << walk.name;
}

class PanelStateWalk : public PanelActionTest,
                       public ::testing::WithParamInterface<Walk>
{};

// Plays the walk's steps on one panel and compares all six controls after each. A wrong row is
// reported and the walk goes on, while a click or a watchdog wait that fails ends it, since the
// later steps build on it.
TEST_P (PanelStateWalk, ControlsFollowTheConnection)
{
    // Replaces the single unit from SetUp. The panel exists already but has not tried to connect,
    // so it only ever meets this set of devices.
    simunit::unit().configure (unitWith (GetParam().devices));
    EXPECT_EQ (driver->controls(), idle) << "at start";

    int number = 0;
    for (const Step& step : GetParam().steps)
    {
        ++number;
        // Names the failing step, for instance "step 1: Connect" for a click and plain "step 2"
        // for a watchdog wait.
        SCOPED_TRACE ("step " + std::to_string (number)
                      + (step.button != nullptr ? std::string (": ") + step.button : std::string()));
        ControlRow seen {};
        switch (step.act)
        {
            case Act::click:
                ASSERT_TRUE (driver->click (step.button));
                // Taken from the row recorded at the click, because the connection moves on as
                // messages run and a later look could already show the next state.
                seen = driver->rowAfterLastClick;
                break;
            case Act::watchdog:
                // The watchdog gives up after about 2 s, so 4 s covers an attempt that fails as
                // well as one that succeeds.
                ASSERT_TRUE (driver->waitForWatchdog (4000));
                seen = driver->controls();
                break;
            case Act::unplug:
                // The panel is not told of the change, so its controls must stay as they were;
                // only the next attempt meets the missing unit.
                simunit::unit().configure (unitWith (simunit::DeviceSet::none));
                seen = driver->controls();
                break;
            case Act::plugIn:
                simunit::unit().configure (unitWith (simunit::DeviceSet::one));
                seen = driver->controls();
                break;
        }
        EXPECT_EQ (seen, step.expected);
    }
}

// Every walk begins with all controls idle. An expected row depends on what came before it: the
// same click on "Disconnect" gives idle after an image was chosen, but idleWithFirmwareShown while
// the choice is still open.
INSTANTIATE_TEST_SUITE_P (
    Walks, PanelStateWalk,
    ::testing::Values (Walk { "ConnectChooseEachImageAndDisconnect",
                              simunit::DeviceSet::one,
                              { { Act::click, "Connect", connecting },
                                { Act::watchdog, nullptr, connected },
                                { Act::click, "Load file", choosing },
                                { Act::click, "Main firmware", imageChosen },
                                // "Load file" offers both images again after one was chosen.
                                { Act::click, "Load file", choosingAgain },
                                { Act::click, "Front firmware", imageChosen },
                                { Act::click, "Disconnect", idle } } },
                       Walk { "NoUnitFailsTwice",
                              simunit::DeviceSet::none,
                              { { Act::click, "Connect", connecting },
                                { Act::watchdog, nullptr, idleAfterFailure },
                                { Act::click, "Connect", connecting },
                                { Act::watchdog, nullptr, idleAfterFailure } } },
                       Walk { "AFailedAttemptThenTheUnitIsPluggedIn",
                              simunit::DeviceSet::none,
                              { { Act::click, "Connect", connecting },
                                { Act::watchdog, nullptr, idleAfterFailure },
                                { Act::plugIn, nullptr, idleAfterFailure },
                                { Act::click, "Connect", connecting },
                                { Act::watchdog, nullptr, connected } } },
                       // "Program" needs an image chosen on this very connection.
                       Walk { "ReconnectingForgetsTheImage",
                              simunit::DeviceSet::one,
                              { { Act::click, "Connect", connecting },
                                { Act::watchdog, nullptr, connected },
                                { Act::click, "Load file", choosing },
                                { Act::click, "Main firmware", imageChosen },
                                { Act::click, "Disconnect", idle },
                                { Act::click, "Connect", connecting },
                                { Act::watchdog, nullptr, connected } } },
                       Walk { "FirmwareButtonsOutliveTheConnection",
                              simunit::DeviceSet::one,
                              { { Act::click, "Connect", connecting },
                                { Act::watchdog, nullptr, connected },
                                { Act::click, "Load file", choosing },
                                { Act::click, "Disconnect", idleWithFirmwareShown },
                                { Act::click, "Main firmware", idle } } },
                       // The left-over firmware buttons can load an image into an attempt still under way; the
                       // attempt's failure disables "Program" again.
                       Walk { "AnImageChosenWhileConnectingIsDroppedWithTheFailedAttempt",
                              simunit::DeviceSet::one,
                              { { Act::click, "Connect", connecting },
                                { Act::watchdog, nullptr, connected },
                                { Act::click, "Load file", choosing },
                                { Act::click, "Disconnect", idleWithFirmwareShown },
                                { Act::unplug, nullptr, idleWithFirmwareShown },
                                { Act::click, "Connect", connectingWithFirmwareShown },
                                { Act::click, "Main firmware", connectingWithImage },
                                { Act::watchdog, nullptr, idleAfterFailure } } }),
    testsupport::CaseName());

// ---- Connecting ----

TEST_F (PanelActionTest, WithoutAUnitTheAttemptFailsAfterAboutTwoSeconds)
{
    simunit::unit().configure (unitWith (simunit::DeviceSet::none));

    ASSERT_TRUE (driver->click ("Connect"));
    // Uses the time the driver noted for the click itself, so that work done around the click does
    // not count towards the wait.
    const double clickedAt = driver->lastClickAt;
    ASSERT_TRUE (driver->waitForLastLine (unableToConnect, 6000)) << ::testing::PrintToString (driver->lines());
    const double elapsedMs = nowMs() - clickedAt;

    // 40 ticks of 50 ms, each of which may come late.
    EXPECT_GE (elapsedMs, 1800.0);
    // The upper bound is 2000 + 4 * 500 = 4000 ms. The lower one lies 200 ms, or four ticks, below
    // the nominal 2 s.
    EXPECT_LE (elapsedMs, 2000.0 + 4 * lateToleranceMs);
    // The array holds this single line, so a stray "connected" or "disconnected" line would fail
    // the comparison.
    EXPECT_EQ (driver->lines(), juce::StringArray (unableToConnect));
    EXPECT_EQ (driver->controls(), idleAfterFailure);

    const simunit::Snapshot seen = simunit::unit().snapshot();
    // How often the open is tried is left free; what matters is that at least one try was made and
    // that none succeeded.
    EXPECT_GE (seen.failedOpens, 1);
    EXPECT_EQ (seen.opens, 0);
}

// The numbers the unit reports and the text the log must show for them. The pair 2 and 17 gives
// "2.17", so a minor version above 9 keeps both its digits.
struct VersionCase
{
    std::uint8_t major, minor;
    const char* shown;
};

void PrintTo (const VersionCase& versionCase, std::ostream* os)
{
    *os << versionCase.shown;
}

class PanelConnectsToAUnit : public PanelActionTest,
                             public ::testing::WithParamInterface<VersionCase>
{};

TEST_P (PanelConnectsToAUnit, EnablesTheConnectionsButtonsThenLogsConnectionAndVersion)
{
    simunit::Config config = unitWith (simunit::DeviceSet::one);
    config.versionMajor = GetParam().major;
    config.versionMinor = GetParam().minor;
    simunit::unit().configure (config);

    ASSERT_TRUE (driver->click ("Connect"));
    // The controls are awaited first and the lines afterwards, since the version line needs a
    // further exchange with the unit.
    EXPECT_TRUE (waitUntil ([&] { return driver->controls() == connected; }, 2000, coarseSliceMs))
        << ::testing::PrintToString (driver->controls());
    EXPECT_TRUE (waitUntil ([&] { return driver->lines().size() >= 2; }, 3000, coarseSliceMs));
    EXPECT_EQ (driver->lines(),
               linesOf ({ deviceConnected, juce::String ("Bootloader Firmware Version: ") + GetParam().shown }));

    const simunit::Snapshot seen = simunit::unit().snapshot();
    // One open that is still held and one version request: the panel neither opened the device
    // twice nor asked again after the answer.
    EXPECT_EQ (seen.opens, 1);
    EXPECT_EQ (seen.openDevices, 1);
    EXPECT_EQ (seen.target.versionRequests, 1);
}

INSTANTIATE_TEST_SUITE_P (Versions, PanelConnectsToAUnit,
                          ::testing::Values (VersionCase { 1, 5, "1.5" }, VersionCase { 2, 17, "2.17" }),
                          [] (const ::testing::TestParamInfo<VersionCase>& info) {
                              // gtest accepts only letters, digits and underscores in these names,
                              // so the shown text "2.17" cannot serve and the name becomes
                              // "Version2_17".
                              return "Version" + std::to_string (info.param.major) + "_"
                                     + std::to_string (info.param.minor);
                          });

// ---- Choosing an image ----

TEST_F (PanelActionTest, AFirmwareButtonLeftFromAnEndedConnectionOnlyHidesTheButtons)
{
    ASSERT_NO_FATAL_FAILURE (connectAndWaitForVersion());
    ASSERT_TRUE (driver->click ("Load file"));
    ASSERT_TRUE (driver->click ("Disconnect"));
    // A copy taken after "Disconnect", against which the log is compared once the left-over button
    // has been clicked.
    const juce::StringArray before = driver->lines();
    ASSERT_EQ (before[before.size() - 1], deviceDisconnected);

    ASSERT_TRUE (driver->click ("Front firmware"));
    // Runs the message loop for a while, so that a line posted late would still reach the log
    // before the comparison.
    waitFor (200, coarseSliceMs);

    EXPECT_EQ (driver->lines(), before);
    EXPECT_EQ (driver->controls(), idle);
}

struct ImageCase
{
    const char* button;
    juce::String loadedLine;
};

void PrintTo (const ImageCase& imageCase, std::ostream* os)
{
    *os << imageCase.button;
}

class PanelChoosesAnImageTwice : public PanelActionTest,
                                 public ::testing::WithParamInterface<ImageCase>
{};

// Chooses the same image twice on one connection. The second choice must be logged like the first,
// not swallowed as a repeat, and must leave the controls as they were after one choice.
TEST_P (PanelChoosesAnImageTwice, LogsTheLoadedLineTwiceAndKeepsProgramEnabled)
{
    ASSERT_NO_FATAL_FAILURE (connectAndWaitForVersion());
    for (int time = 0; time < 2; ++time)
    {
        ASSERT_TRUE (driver->click ("Load file"));
        ASSERT_TRUE (driver->click (GetParam().button));
    }

    EXPECT_EQ (driver->lines(), linesOf ({ deviceConnected, "Bootloader Firmware Version: 1.5", GetParam().loadedLine,
                                           GetParam().loadedLine }));
    EXPECT_EQ (driver->controls(), imageChosen);
}

INSTANTIATE_TEST_SUITE_P (
    Images, PanelChoosesAnImageTwice,
    ::testing::Values (ImageCase { "Main firmware", mainLoaded }, ImageCase { "Front firmware", frontLoaded }),
    [] (const ::testing::TestParamInfo<ImageCase>& info) {
        // Cuts the label at its first space, "Main firmware" to "Main", because gtest test names
        // may not contain spaces.
        return std::string (info.param.button).substr (0, std::string (info.param.button).find (' '));
    });

// ---- Programming ----

// A whole run from the buttons to its completion is checked beside the command line's run of the
// same image, in tests/cli/CliWindowTests.cpp.

TEST_F (PanelActionTest, DisconnectDuringARunStopsTheRequestsAndTheProgressLines)
{
    ASSERT_NO_FATAL_FAILURE (startMainImageRun());
    // Waiting for 300 program requests puts the click well inside the transfer; the check on
    // endOfFileReceived below confirms that the run had not reached its end.
    ASSERT_TRUE (waitUntil ([] { return programRequestCount() >= 300; }, 30000, coarseSliceMs));

    ASSERT_TRUE (driver->click ("Disconnect"));
    const juce::StringArray afterDisconnect = driver->lines();
    ASSERT_EQ (afterDisconnect[afterDisconnect.size() - 1], deviceDisconnected);
    EXPECT_EQ (driver->rowAfterLastClick, idle);

    // Taken with no wait after the click, so the device must already be closed by the time the
    // click returns.
    const simunit::Snapshot atDisconnect = simunit::unit().snapshot();
    EXPECT_EQ (atDisconnect.openDevices, 0);
    EXPECT_EQ (atDisconnect.closes, 1);
    EXPECT_FALSE (atDisconnect.target.endOfFileReceived);

    // Longer than the 200 ms repeat delay, so a worker still repeating its request would add to
    // the count within this time.
    waitFor (500, coarseSliceMs);
    EXPECT_EQ (requestCount(), atDisconnect.requests.size());
    EXPECT_EQ (driver->lines(), afterDisconnect);
}

// ---- The panel going away with a connection ----

enum class Moment
{
    connectingToAUnit,
    connectingWithoutAUnit,
    programming
};

// A moment at which to destroy the panel, with the number of connection threads that must exist
// just before; the test adds that number to its own baseline.
struct DestructionCase
{
    const char* name;
    Moment moment;
    int workersRunning; // connection threads alive just before the panel goes
};

void PrintTo (const DestructionCase& destructionCase, std::ostream* os)
{
    *os << destructionCase.name;
}

// What was true when the log was deleted.
struct LogDeletionWitness final : juce::ComponentListener
{
    void componentBeingDeleted (juce::Component&) override
    {
        seen = true;
        const simunit::Snapshot unit = simunit::unit().snapshot();
        devicesOpen = unit.openDevices;
        // Holds up the log's destruction for up to a second if needed. A worker that was told to
        // stop is gone by then, while one still running keeps the count too high.
        threads = threadCountOnceSettledAt (threadsExpected, 1000);
    }

    int threadsExpected = 0;
    bool seen = false;
    // Starts at -1, as does threads, so that a callback that never ran cannot pass for a count of
    // zero.
    int devicesOpen = -1;
    int threads = -1;
};

class PanelDestroyed : public PanelActionTest,
                       public ::testing::WithParamInterface<DestructionCase>
{};

// Brings the panel to the row's moment, confirms the expected number of workers, destroys the
// panel and then checks what the witness saw: the device closed and the worker gone before the log
// was.
TEST_P (PanelDestroyed, TheConnectionGoesBeforeTheLog)
{
    // The baseline is taken with the panel built but not connected, so anything above it later
    // belongs to the connection.
    const int threadsWithoutConnection = threadCount();

    switch (GetParam().moment)
    {
        case Moment::connectingToAUnit: ASSERT_TRUE (driver->click ("Connect")); break;
        case Moment::connectingWithoutAUnit:
            simunit::unit().configure (unitWith (simunit::DeviceSet::none));
            ASSERT_TRUE (driver->click ("Connect"));
            // Gives the worker time to fail its open and finish, while staying far below the
            // watchdog's 2 s, so that the timer is still running at the check below.
            waitFor (200, coarseSliceMs);
            break;
        case Moment::programming:
            ASSERT_NO_FATAL_FAILURE (startMainImageRun());
            ASSERT_TRUE (waitUntil ([] { return programRequestCount() >= 100; }, 30000, coarseSliceMs));
            break;
    }
    if (GetParam().moment == Moment::connectingWithoutAUnit)
    {
        ASSERT_TRUE (driver->getPanel().isTimerRunning()) << "the watchdog should still be counting";
    }

    // Without this check the later count could pass for the wrong reason, namely that no worker
    // had been running in the first place.
    EXPECT_EQ (threadCountOnceSettledAt (threadsWithoutConnection + GetParam().workersRunning, 1000),
               threadsWithoutConnection + GetParam().workersRunning);

    // Declared before the panel is destroyed and alive until the test ends, so the log never calls
    // a listener that is already gone.
    LogDeletionWitness witness;
    witness.threadsExpected = threadsWithoutConnection;
    findLog (driver->getPanel())->addComponentListener (&witness);
    // Destroys the panel here, ahead of TearDown, while the driver itself stays alive.
    driver->owner().reset();

    ASSERT_TRUE (witness.seen);
    EXPECT_EQ (witness.devicesOpen, 0) << "the device was still open when the log went";
    EXPECT_EQ (witness.threads, threadsWithoutConnection) << "a worker thread outlived the log";

    // Nothing left behind runs: no timer tick, no forwarded line, no request.
    const simunit::Snapshot afterwards = simunit::unit().snapshot();
    // Compared with each other and not with fixed numbers, because without a unit both stay at 0,
    // and a panel destroyed right after "Connect" may or may not have opened the device.
    EXPECT_EQ (afterwards.opens, afterwards.closes);
    waitFor (200, coarseSliceMs);
    EXPECT_EQ (requestCount(), afterwards.requests.size());
}

INSTANTIATE_TEST_SUITE_P (Moments, PanelDestroyed,
                          // Without a unit the worker has already given up; the watchdog is still counting.
                          ::testing::Values (DestructionCase { "WhileConnectingToAUnit", Moment::connectingToAUnit, 1 },
                                             DestructionCase { "WhileConnectingWithoutAUnit",
                                                               Moment::connectingWithoutAUnit, 0 },
                                             DestructionCase { "WhileProgramming", Moment::programming, 1 }),
                          testsupport::CaseName());

} // namespace
