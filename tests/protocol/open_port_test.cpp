// Which port calls OpenPort and SwitchSpeed make, in which order, and what
// they leave behind; on a recording port.
#include <gtest/gtest.h>

#include "recovery_link.h"
#include "recording_port.h"

namespace {

using Ops = std::vector<std::string>;
using support::RecordingPort;

// The link works on the port given to its constructor, so port must stay declared above link:
// members are built in declaration order and destroyed in reverse.
struct Fixture : ::testing::Test {
    RecordingPort port;
    protocol::RecoveryLink link{port};
};

using OpenPortTest = Fixture;

// Code 1 selects 38400 bit/s. The name passed in reaches the port with a colon added, so "COM2" is
// opened as "COM2:".
TEST_F(OpenPortTest, ConfiguresTheLineAndKeepsWhatItDoesNotSet) {
    ASSERT_TRUE(link.OpenPort("COM2", 1));
    EXPECT_EQ(port.openedPaths, (std::vector<std::string>{"COM2:"}));
    EXPECT_EQ(port.ops(), (Ops{"open", "getConfig", "setConfig", "setTimeouts", "setupQueues", "clearErrors"}));
    EXPECT_EQ(link.hPort, port.nextHandle);
    // The first call is skipped because open takes a path and yields the handle; every later call
    // must carry that handle.
    for (const auto& call : std::vector(port.calls.begin() + 1, port.calls.end()))
        EXPECT_EQ(call.handle, link.hPort) << call.op;

    // The whole record is compared, not just the speed, so a change to any other field of the line
    // also fails the test.
    const serial::LineConfig expected{.baudRate = 38400, .byteSize = 8, .parity = 0, .stopBits = 0,
                                      .xonChar = 0x11, .xoffChar = 0x13,
                                      .hardwareFlow = true, .softwareFlow = true};
    EXPECT_EQ(port.config, expected);
    // A one-byte read therefore gets 50 x 1 + 20 = 70 ms in total, the read time-out that the
    // stall limits in uart_line_test.cpp are built from.
    EXPECT_EQ(port.timeouts.readInterval, 50u);
    EXPECT_EQ(port.timeouts.readTotalMultiplier, 50u);
    EXPECT_EQ(port.timeouts.readTotalConstant, 20u);
    EXPECT_EQ(port.inQueue, 256u);
    EXPECT_EQ(port.outQueue, 256u);
}

// The code is signed, so a negative one can be tried as well.
struct SpeedRow {
    std::int16_t code;
    std::uint32_t baud;
};

class SpeedCodeTest : public Fixture, public ::testing::WithParamInterface<SpeedRow> {};

TEST_P(SpeedCodeTest, SelectsTheLineSpeed) {
    ASSERT_TRUE(link.OpenPort("COM1", GetParam().code));
    EXPECT_EQ(port.config.baudRate, GetParam().baud);
}

// Only 0 and 1 have speeds of their own. The rows 2, -1 and 0x7FFF show that other codes, below or
// above, fall through to 115200 and are not refused.
INSTANTIATE_TEST_SUITE_P(Codes, SpeedCodeTest,
                         ::testing::Values(SpeedRow{0, 1200}, SpeedRow{1, 38400}, SpeedRow{2, 115200},
                                           SpeedRow{-1, 115200}, SpeedRow{0x7FFF, 115200}));

struct FailureRow {
    const char* name;
    // Points to the RecordingPort flag that makes one step refuse, so a single test body serves
    // every step.
    bool RecordingPort::*fail;
    Ops ops;
    serial::Handle handleAfter;  // 0 for NoHandle, -1 for InvalidHandle, 1 for "the port"
};

class OpenPortFailureTest : public Fixture, public ::testing::WithParamInterface<FailureRow> {};

// A refused open leaves InvalidHandle and nothing to close. A later refusal closes the port just
// opened and leaves NoHandle. holdsPort must be false for both values, since the link's other
// methods must not use either.
TEST_P(OpenPortFailureTest, StopsAtTheFirstRefusalAndHoldsNoPort) {
    const auto& row = GetParam();
    port.*row.fail = true;
    EXPECT_FALSE(link.OpenPort("COM1", 1));
    EXPECT_EQ(port.ops(), row.ops);
    EXPECT_EQ(link.hPort, row.handleAfter);
    EXPECT_FALSE(serial::holdsPort(link.hPort));
}

// Each list ends with the refused call, followed by close once a port had been opened. For
// example, a refused setTimeouts gives open, getConfig, setConfig, setTimeouts, close, and
// setupQueues is never reached.
INSTANTIATE_TEST_SUITE_P(
    Steps, OpenPortFailureTest,
    ::testing::Values(
        FailureRow{"open", &RecordingPort::failOpen, {"open"}, serial::InvalidHandle},
        // A record that could not be read is never written back.
        FailureRow{"getConfig", &RecordingPort::failGetConfig, {"open", "getConfig", "close"}, serial::NoHandle},
        FailureRow{"setConfig", &RecordingPort::failSetConfig,
                   {"open", "getConfig", "setConfig", "close"}, serial::NoHandle},
        FailureRow{"setTimeouts", &RecordingPort::failSetTimeouts,
                   {"open", "getConfig", "setConfig", "setTimeouts", "close"}, serial::NoHandle},
        FailureRow{"setupQueues", &RecordingPort::failSetupQueues,
                   {"open", "getConfig", "setConfig", "setTimeouts", "setupQueues", "close"}, serial::NoHandle}),
    [](const auto& info) { return std::string(info.param.name); });

// The close comes before the new open, so a failed open costs the caller the old port too.
// Clearing the record first leaves only the second OpenPort's calls to count.
TEST_F(OpenPortTest, ReleasesAHeldPortFirstEvenWhenTheNewOpenFails) {
    ASSERT_TRUE(link.OpenPort("COM1", 1));
    const serial::Handle first = link.hPort;
    port.calls.clear();
    port.failOpen = true;
    EXPECT_FALSE(link.OpenPort("COM2", 1));
    ASSERT_EQ(port.calls.size(), 2u);
    EXPECT_EQ(port.calls[0], (RecordingPort::Call{"close", first}));
    EXPECT_EQ(port.calls[1].op, "open");
}

TEST_F(OpenPortTest, MakesNoCallOnNoPort) {
    // Opens again after a failed open and after a failed configuration;
    // once released, nothing reaches the port.
    EXPECT_TRUE(link.OpenPort("COM1", 1));
    // This OpenPort still releases the port held from the call before, then fails at open.
    port.failOpen = true;
    EXPECT_FALSE(link.OpenPort("COM1", 1));
    port.failOpen = false;
    port.failSetConfig = true;
    EXPECT_FALSE(link.OpenPort("COM1", 1));
    port.failSetConfig = false;
    port.calls.clear();
    // The failed configuration has left NoHandle, so the first call recorded must be open, with no
    // close ahead of it.
    ASSERT_TRUE(link.OpenPort("", 1));
    EXPECT_EQ(port.openedPaths.back(), ":");
    EXPECT_EQ(port.ops().front(), "open");

    // This release drops the held port; the three methods after it, a second release among them,
    // must then leave the record empty.
    link.ReleasePort();
    port.calls.clear();
    link.SetEventMask();
    link.SendLeaveSequence();
    link.ReleasePort();
    EXPECT_TRUE(port.calls.empty());
}

struct AfterFailedOpenRow {
    const char* name;
    bool openFailsAgain;
    void (*next)(protocol::RecoveryLink&);
    Ops ops;
};

class AfterFailedOpenTest : public Fixture, public ::testing::WithParamInterface<AfterFailedOpenRow> {};

// A failed open leaves the failed-open value in hPort: no port, so there
// is nothing to close, whichever call comes next.
TEST_P(AfterFailedOpenTest, ClosesNothing) {
    const auto& row = GetParam();
    port.failOpen = true;
    ASSERT_FALSE(link.OpenPort("COM1", 1));
    ASSERT_EQ(link.hPort, serial::InvalidHandle);
    port.calls.clear();
    port.failOpen = row.openFailsAgain;
    row.next(link);
    EXPECT_EQ(port.ops(), row.ops);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, AfterFailedOpenTest,
    ::testing::Values(
        AfterFailedOpenRow{"ReleasePort", false, [](protocol::RecoveryLink& l) { l.ReleasePort(); }, {}},
        AfterFailedOpenRow{"OpenPort", false, [](protocol::RecoveryLink& l) { EXPECT_TRUE(l.OpenPort("COM1", 1)); },
                           {"open", "getConfig", "setConfig", "setTimeouts", "setupQueues", "clearErrors"}},
        AfterFailedOpenRow{"FailingOpenPort", true,
                           [](protocol::RecoveryLink& l) { EXPECT_FALSE(l.OpenPort("COM1", 1)); }, {"open"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenPortTest, SwitchSpeedMovesToFastSpeedAndTouchesNothingElse) {
    ASSERT_TRUE(link.OpenPort("COM1", 1));
    const serial::LineConfig before = port.config;
    const serial::Timeouts timeouts = port.timeouts;
    port.calls.clear();
    link.SwitchSpeed();
    // The speed is changed by reading the record, altering it and writing it back on the open
    // port. There is no close or reopen, and setTimeouts is not called again.
    EXPECT_EQ(port.ops(), (Ops{"getConfig", "setConfig", "setupQueues"}));
    serial::LineConfig expected = before;
    expected.baudRate = 115200;
    EXPECT_EQ(port.config, expected);
    EXPECT_EQ(port.timeouts, timeouts);
    // Both queues grow from the 256 bytes that OpenPort asked for.
    EXPECT_EQ(port.inQueue, 1200u);
    EXPECT_EQ(port.outQueue, 1200u);
}

TEST_F(OpenPortTest, EventMaskAndLeaveSequenceGoToTheHeldPort) {
    ASSERT_TRUE(link.OpenPort("COM1", 1));
    port.calls.clear();
    link.SetEventMask();
    link.SendLeaveSequence();
    link.ReleasePort();
    // The leave sequence is two one-byte writes, hence two write entries. They are the same two
    // bytes that end CheckScript.
    EXPECT_EQ(port.ops(), (Ops{"setEventMask", "write", "write", "close"}));
    EXPECT_EQ(port.eventMask, 0x45u);
    EXPECT_EQ(port.output, (std::vector<std::uint8_t>{0x43, 0xD4}));
    EXPECT_EQ(link.hPort, serial::NoHandle);
}

}  // namespace
