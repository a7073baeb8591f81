// The termios back-end against a real pseudo-terminal: the kernel's tty layer
// (line discipline, flow control, hang-up, exclusive open) is what is tested.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "posix_port.h"
#include "pty_pair.h"
#include "scoped_env.h"

#ifndef sigev_notify_thread_id
// SIGEV_THREAD_ID needs the target thread's id in the sigevent. Some C library headers have the
// union field but not this public name for it, so the macro supplies the name.
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using serial::Handle;
using serial::LineConfig;
using serial::PosixPort;
using serial::Timeouts;
using support::ScopedEnv;

// What the recovery protocol sets: a one-byte read waits at most 70 ms.
constexpr Timeouts ProtocolTimeouts{50, 50, 20, 0, 0};
// 50 ms for the one byte plus the constant 20 ms of ProtocolTimeouts. The signal test uses it as a
// lower bound, so the two must change together.
constexpr auto ProtocolReadWait = 70ms;
// Bounds waits for the kernel to move bytes; never reached when all is well.
constexpr int KernelPatienceMs = 5000;
// A time-out so long that meeting it means the call waited for it.
constexpr std::uint32_t LongWaitMs = 20000;
// Half of LongWaitMs: a call that returned early stays below it even on a slow machine, while one
// that sat out its 20 s cannot.
constexpr auto FarBelowLongWait = 10s;

// The cast cuts off fractions, so 69.9 ms counts as 69 and a lower-bound check cannot pass by
// rounding up.
std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Walking the folder opens a descriptor that is itself counted. It adds the same to each call, so
// compare two counts and don't read one as an absolute number.
int openDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failed
// tcgetattr the caller gets the zeroed record.
termios lineOf(int fd) {
    termios t{};
    EXPECT_EQ(::tcgetattr(fd, &t), 0);
    return t;
}

// A short write counts as a failure. ASSERT leaves just this helper, so callers wrap it in
// ASSERT_NO_FATAL_FAILURE to end the test as well.
void writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The next byte the receiver's end sees, or nullopt if none comes.
std::optional<std::uint8_t> readAtMaster(int master) {
    pollfd p{master, POLLIN, 0};
    // A hang-up without data also wakes poll, hence the check for POLLIN before the read, which
    // could otherwise fail or block.
    if (::poll(&p, 1, KernelPatienceMs) != 1 || !(p.revents & POLLIN)) return std::nullopt;
    std::uint8_t b;
    if (::read(master, &b, 1) != 1) return std::nullopt;
    return b;
}

bool masterHasData(int master) {
    pollfd p{master, POLLIN, 0};
    // The zero time-out makes this a snapshot, and poll would report a hang-up as well. The
    // fixture's watcher keeps the slave side open, so here a 1 means data.
    return ::poll(&p, 1, 0) == 1;
}

// Counts the waiting bytes without taking them, so the port under test can still read them.
int waitingInput(int slaveFd) {
    int n = -1;
    EXPECT_EQ(::ioctl(slaveFd, FIONREAD, &n), 0);
    return n;
}

// Waits until at least n bytes wait in the line's input queue.
bool awaitInput(int slaveFd, int n) {
    // A write at the master can return before the bytes reach the slave's input queue. Waiting
    // here keeps that kernel delay out of the reads that follow, which may wait no longer than 70
    // ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(KernelPatienceMs);
    while (Clock::now() < deadline) {
        if (waitingInput(slaveFd) >= n) return true;
        pollfd p{slaveFd, POLLIN, 0};
        ::poll(&p, 1, 10);  // returns at once while fewer than n but some wait
        ::sched_yield();
    }
    return false;
}

// The port name carries the colon that open expects; the environment variable that maps it is the
// same name without the colon.
constexpr const char* PortName = "COM9:";
constexpr const char* PortVariable = "COM9";

// Gives each test its own pseudo-terminal, with COM9 mapped to the slave side. The test plays the
// receiver at the master, drives the port through h_, and looks at the shared line state through
// watcher_.
class PtyPortTest : public testing::Test {
protected:
    void SetUp() override {
        // A descriptor of our own on the line, opened before the port takes
        // it exclusively: through it the test sees the line's input queue.
        watcher_ = ::open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        // If this fails, the test body is skipped but TearDown still runs; watcher_ is then -1 and
        // close merely returns an error.
        ASSERT_GE(watcher_, 0);
    }

    // Closes the port for tests that leave it open. A test that closes it itself must set h_ back
    // to InvalidHandle, or it would be closed a second time here.
    void TearDown() override {
        if (serial::holdsPort(h_)) port_.close(h_);
        ::close(watcher_);
    }

    void openPort() {
        h_ = port_.open(PortName);
        ASSERT_TRUE(serial::holdsPort(h_));
    }

    // Opens and configures the port as the recovery does at its start.
    void openConfiguredPort() {
        // Follows the order of RecoveryLink::OpenPort: read the record, change it, write it, then
        // set time-outs and queues. Starting from the record that was read keeps the flow control
        // fields as the open left them.
        ASSERT_NO_FATAL_FAILURE(openPort());
        LineConfig c;
        ASSERT_TRUE(port_.getConfig(h_, c));
        c.baudRate = 38400;
        c.byteSize = 8;
        c.parity = serial::NoParity;
        c.stopBits = serial::OneStopBit;
        c.xonChar = 0x11;
        c.xoffChar = 0x13;
        ASSERT_TRUE(port_.setConfig(h_, c));
        ASSERT_TRUE(port_.setTimeouts(h_, ProtocolTimeouts));
        ASSERT_TRUE(port_.setupQueues(h_, 256, 256));
    }

    // Goes through the watcher, so a test can shape the line before the port is opened. TCSANOW
    // applies the change at once and discards no queued bytes.
    void setLine(const termios& t) { ASSERT_EQ(::tcsetattr(watcher_, TCSANOW, &t), 0); }

    // Declaration order matters: mapping_ needs the slave path of pty_, and on destruction the
    // port goes first, then the mapping, then the terminal.
    support::PtyPair pty_;
    ScopedEnv mapping_{PortVariable, pty_.slavePath()};
    PosixPort port_;
    Handle h_ = serial::InvalidHandle;
    int watcher_ = -1;
};

// ---------------------------------------------------------------------------
// Device paths

struct DeviceCase {
    // Becomes part of the test's name, so it must be unique within the suite and made of letters,
    // digits or underscores.
    const char* label;
    const char* devicePath;
    const char* variable;
    std::optional<std::string> value;  // nullopt: variable unset
    std::optional<std::string> device;  // nullopt: names no port
};
// GoogleTest finds this by argument lookup and prints the label instead of the raw bytes of the
// struct.
void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.label; }

// Needs no terminal: deviceFor is static and only turns a name into a path, so the devices named
// here need not exist.
class DevicePathTest : public testing::TestWithParam<DeviceCase> {};

TEST_P(DevicePathTest, NamesTheDeviceOfTheComPort) {
    const auto& c = GetParam();
    // Most of the refused names are tried with their variable set to a usable path, so a mapping
    // cannot rescue a malformed name.
    ScopedEnv env(c.variable, c.value);
    EXPECT_EQ(PosixPort::deviceFor(c.devicePath), c.device);
}

// The default device number is the COM number less one: COM1 gives ttyS0 and COM255 gives ttyS254.
// The rows just outside the range, 0 and 256, name no port, and an empty mapping falls back to the
// default.
INSTANTIATE_TEST_SUITE_P(
    Paths, DevicePathTest,
    testing::Values(
        DeviceCase{"Com1", "COM1:", "COM1", std::nullopt, "/dev/ttyS0"},
        DeviceCase{"Com4", "COM4:", "COM4", std::nullopt, "/dev/ttyS3"},
        DeviceCase{"Com255", "COM255:", "COM255", std::nullopt, "/dev/ttyS254"},
        DeviceCase{"MappedByEnvironment", "COM7:", "COM7", "/dev/ttyUSB0", "/dev/ttyUSB0"},
        DeviceCase{"EmptyMappingIgnored", "COM7:", "COM7", "", "/dev/ttyS6"},
        DeviceCase{"Empty", "", "COM1", "/dev/ttyUSB0", std::nullopt},
        DeviceCase{"ColonOnly", ":", "COM1", "/dev/ttyUSB0", std::nullopt},
        DeviceCase{"NoColon", "COM1", "COM1", "/dev/ttyUSB0", std::nullopt},
        DeviceCase{"NoNumber", "COM:", "COM", "/dev/ttyUSB0", std::nullopt},
        DeviceCase{"Com0", "COM0:", "COM0", "/dev/ttyUSB0", std::nullopt},
        DeviceCase{"LeadingZero", "COM01:", "COM01", "/dev/ttyUSB0", std::nullopt},
        DeviceCase{"Com256", "COM256:", "COM256", "/dev/ttyUSB0", std::nullopt},
        DeviceCase{"Signed", "COM+1:", "COM+1", "/dev/ttyUSB0", std::nullopt},
        DeviceCase{"Trailing", "COM1:x", "COM1", "/dev/ttyUSB0", std::nullopt},
        DeviceCase{"PlainDevice", "/dev/ttyS0", "COM1", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Open failures

enum class Mapping { Unset, Slave, DevNull, Missing };

// The mapping is an enum and not a path because the cases are built before any fixture exists; the
// slave path is known only once the test has its own terminal.
struct OpenFailureCase {
    const char* label;
    const char* devicePath;  // nullptr: the pty's slave path itself
    const char* variable;
    Mapping mapping;
};
void PrintTo(const OpenFailureCase& c, std::ostream* os) { *os << c.label; }

// PtyPortTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class OpenFailureTest : public PtyPortTest, public testing::WithParamInterface<OpenFailureCase> {};

TEST_P(OpenFailureTest, FailsWithoutLeakingADescriptor) {
    const auto& c = GetParam();
    std::optional<std::string> value;
    switch (c.mapping) {
    case Mapping::Unset: break;
    case Mapping::Slave: value = pty_.slavePath(); break;
    case Mapping::DevNull: value = "/dev/null"; break;
    case Mapping::Missing: value = "/dev/no-such-serial-port"; break;
    }
    // For the COM9 rows this replaces the fixture's mapping until the test ends. The malformed
    // names get a variable that leads to a working terminal, so their failure must come from the
    // name itself.
    ScopedEnv env(c.variable, value);
    const std::string path = c.devicePath ? c.devicePath : pty_.slavePath();

    // Counted after all preparation, so that only open can change the number. /dev/null is the
    // telling case: it can be opened but is no terminal, so any descriptor taken on the way must
    // be given back.
    const int before = openDescriptors();
    EXPECT_EQ(port_.open(path), serial::InvalidHandle);
    EXPECT_EQ(openDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, OpenFailureTest,
    testing::Values(OpenFailureCase{"Empty", "", "COM1", Mapping::Slave},
                    OpenFailureCase{"ColonOnly", ":", "COM1", Mapping::Slave},
                    OpenFailureCase{"NoColon", "COM1", "COM1", Mapping::Slave},
                    OpenFailureCase{"Com0", "COM0:", "COM0", Mapping::Slave},
                    OpenFailureCase{"SlavePathItself", nullptr, "COM1", Mapping::Unset},
                    OpenFailureCase{"NotATerminal", "COM9:", "COM9", Mapping::DevNull},
                    OpenFailureCase{"MissingDevice", "COM9:", "COM9", Mapping::Missing}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Exclusive hold

TEST_F(PtyPortTest, EnvironmentMapsComPortToDevice) {
    // Uses a name other than the fixture's COM9; the byte that arrives at this master shows that
    // the variable chose the device.
    ScopedEnv env("COM7", pty_.slavePath());
    h_ = port_.open("COM7:");
    ASSERT_TRUE(serial::holdsPort(h_));
    std::uint32_t written = 0;
    ASSERT_TRUE(port_.write(h_, 0x7E, written));
    EXPECT_EQ(readAtMaster(pty_.master()), std::uint8_t{0x7E});
}

TEST_F(PtyPortTest, SecondOpenInThisProcessFails) {
    ASSERT_NO_FATAL_FAILURE(openPort());
    PosixPort other;
    // Taken while the first hold is open, so the number must be the same after both refused opens,
    // whether through the same PosixPort or another one.
    const int before = openDescriptors();
    EXPECT_EQ(port_.open(PortName), serial::InvalidHandle);
    EXPECT_EQ(other.open(PortName), serial::InvalidHandle);
    EXPECT_EQ(openDescriptors(), before);

    std::uint32_t written = 0;  // the first hold is untouched
    ASSERT_TRUE(port_.write(h_, 0x42, written));
    EXPECT_EQ(readAtMaster(pty_.master()), std::uint8_t{0x42});
}

// Tries the port from a child process; true when the child got it.
bool childOpens() {
    // The child opens the device anew, and so gets an open file description of its own. A flock
    // belongs to the description, which is why the parent's lock works against the child even
    // though it inherited the parent's descriptors.
    const pid_t pid = ::fork();
    if (pid == 0) {
        PosixPort p;
        const Handle h = p.open(PortName);
        const bool got = serial::holdsPort(h);
        // Released before _exit, which skips destructors and the test framework's exit handlers;
        // those belong to the parent.
        if (got) p.close(h);
        ::_exit(got ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    // A child killed by a signal counts as not having got the port, and the EXPECT above reports
    // it as a failure of its own.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// As root TIOCEXCL lets the child in; the lock still keeps it out.
TEST_F(PtyPortTest, AnotherProcessCannotOpenAHeldPortButCanAfterClose) {
    ASSERT_NO_FATAL_FAILURE(openPort());
    EXPECT_FALSE(childOpens());
    ASSERT_TRUE(port_.close(h_));
    h_ = serial::InvalidHandle;
    // The mapping is still in the environment that the child inherits, so the same call that was
    // refused above now succeeds purely because the port was released.
    EXPECT_TRUE(childOpens());
}

TEST_F(PtyPortTest, ALockHeldByAnyoneKeepsThePortClosed) {
    const int other = ::open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // The lock sits on a separate open of the device, so it conflicts with the port's attempt
    // although both are in one process.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    const int before = openDescriptors();
    EXPECT_EQ(port_.open(PortName), serial::InvalidHandle);
    EXPECT_EQ(openDescriptors(), before);
    // The holder's exclusive-open state is not ours to clear.
    ::ioctl(other, TIOCEXCL);
    // The second attempt meets the lock and the exclusive flag together. A failed open that
    // cleaned up too eagerly would clear the flag, which the next check would show.
    EXPECT_EQ(port_.open(PortName), serial::InvalidHandle);
    int exclusive = 0;
    // The flag belongs to the terminal and not to a descriptor, so the watcher can read it; the
    // watcher was opened before the flag was set.
    ASSERT_EQ(::ioctl(watcher_, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    ::ioctl(other, TIOCNXCL);
    ::close(other);
    // With the flag cleared and the lock dropped by the close, the port opens, so the refusals
    // above came from the holder.
    EXPECT_NO_FATAL_FAILURE(openPort());
}

// Another program that takes TIOCEXCL but no lock. Root passes the flag;
// the open must fail all the same, and leave the holder's flag set.
TEST_F(PtyPortTest, APortAnotherProgramHoldsExclusivelyStaysItsOwnEvenForRoot) {
    // Two pipes keep the processes in step: ready tells the parent whether the child holds the
    // flag, and done keeps the child alive until the parent has made its checks.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // Sends 'y' only if both the open and the flag succeeded, so the parent does not go on to
        // test a port that nobody holds.
        const char ok = fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0 ? 'y' : 'n';
        char go;
        ::_exit(::write(ready[1], &ok, 1) == 1 && ::read(done[0], &go, 1) == 1 ? 0 : 1);
    }
    char ok = 'n';
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    const int before = openDescriptors();
    EXPECT_EQ(port_.open(PortName), serial::InvalidHandle);
    EXPECT_EQ(openDescriptors(), before);
    int exclusive = 0;
    ASSERT_EQ(::ioctl(watcher_, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);

    // Lets the child go. It exits with 0 only if it could both report and read this byte, which
    // the wait status below confirms.
    ASSERT_EQ(::write(done[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
    // The flag outlives its holder while the tty stays open; cleared, the
    // port is ours again.
    ASSERT_EQ(::ioctl(watcher_, TIOCNXCL), 0);
    EXPECT_NO_FATAL_FAILURE(openPort());
}

TEST_F(PtyPortTest, CloseClearsExclusiveFlagSoThePortOpensAgain) {
    // Counted before the port is opened, so the equal count after the close shows that the port
    // gave back its descriptor.
    const int before = openDescriptors();
    ASSERT_NO_FATAL_FAILURE(openPort());
    int exclusive = 0;
    ASSERT_EQ(::ioctl(watcher_, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);

    ASSERT_TRUE(port_.close(h_));
    h_ = serial::InvalidHandle;
    // The watcher keeps the terminal open, so the flag would still be set here had close not
    // cleared it explicitly.
    ASSERT_EQ(::ioctl(watcher_, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    EXPECT_EQ(openDescriptors(), before);

    EXPECT_NO_FATAL_FAILURE(openPort());
}

// ---------------------------------------------------------------------------
// The state a port is opened into, from the state the line had before

struct LinePreset {
    const char* label;
    tcflag_t input, output, local;  // flags switched on before the open
    // Set or cleared explicitly by presetLine, unlike the flags above, which are only added. The
    // open is expected to keep it.
    bool hardwareFlow;
    speed_t speed;
    // Read settings the line had before; the open must bring both to zero.
    cc_t vmin, vtime;
};
void PrintTo(const LinePreset& p, std::ostream* os) { *os << p.label; }

// Linux hands out every pty cooked, with IXON on; the presets add more.
const LinePreset Presets[] = {
    {"LinuxDefault", 0, 0, 0, false, B38400, 1, 0},
    {"SoftwareFlowBothWays", IXON | IXOFF | IXANY, 0, 0, false, B9600, 1, 0},
    {"HardwareFlow", IXON, 0, 0, true, B115200, 1, 5},
    {"EveryTranslation",
     BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXOFF | IXANY,
     OPOST | ONLCR | OCRNL | OLCUC, ICANON | ECHO | ECHONL | ISIG | IEXTEN, true, B1200, 4, 2},
};

// Works on a copy of the current settings and adds the preset's flags to them. LinuxDefault adds
// none, so it tests the line as the kernel hands it out, IXON included.
termios presetLine(termios t, const LinePreset& p) {
    t.c_iflag |= p.input;
    t.c_oflag |= p.output;
    t.c_lflag |= p.local;
    t.c_cflag = p.hardwareFlow ? (t.c_cflag | CRTSCTS) : (t.c_cflag & ~CRTSCTS);
    cfsetispeed(&t, p.speed);
    cfsetospeed(&t, p.speed);
    t.c_cc[VMIN] = p.vmin;
    t.c_cc[VTIME] = p.vtime;
    return t;
}

// Runs the same checks from each preset, to show that the state after an open does not depend on
// who used the line before.
class FreshStateTest : public PtyPortTest, public testing::WithParamInterface<LinePreset> {};

TEST_P(FreshStateTest, OpenMakesTheLineRawWithoutSoftwareFlowAndKeepsTheRest) {
    const auto& p = GetParam();
    ASSERT_NO_FATAL_FAILURE(setLine(presetLine(lineOf(pty_.master()), p)));
    ASSERT_NO_FATAL_FAILURE(openPort());

    const termios t = lineOf(pty_.master());  // a pty master reports its slave's line
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), 0u);
    EXPECT_EQ(t.c_iflag & (BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    // CLOCAL ignores the modem control lines and CREAD enables the receiver; without CREAD no
    // input would arrive on a real line.
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
    // With both at zero, a raw read returns at once even when nothing waits, so the read time-outs
    // cannot come from the terminal settings.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    // What the open must leave alone: hardware flow control and speed still have the preset's
    // values, and getConfig reports the same flow control.
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, p.hardwareFlow);
    EXPECT_EQ(cfgetospeed(&t), p.speed);

    LineConfig c;
    ASSERT_TRUE(port_.getConfig(h_, c));
    EXPECT_FALSE(c.softwareFlow);
    EXPECT_EQ(c.hardwareFlow, p.hardwareFlow);
}

INSTANTIATE_TEST_SUITE_P(Presets, FreshStateTest, testing::ValuesIn(Presets),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Every byte value passes unchanged

enum class Direction { ToReceiver, FromReceiver };
const char* nameOf(Direction d) { return d == Direction::ToReceiver ? "ToReceiver" : "FromReceiver"; }
void PrintTo(Direction d, std::ostream* os) { *os << nameOf(d); }

// Four presets times two directions make eight tests, each sending all 256 byte values singly.
// Values such as 0x03, 0x0D, 0x11, 0x13 and 0xFF are the ones a cooked line would swallow,
// translate, act on or double.
class TransparencyTest : public PtyPortTest,
                         public testing::WithParamInterface<std::tuple<LinePreset, Direction>> {};

TEST_P(TransparencyTest, AllByteValuesPassUnchanged) {
    const auto& [preset, direction] = GetParam();
    ASSERT_NO_FATAL_FAILURE(setLine(presetLine(lineOf(pty_.master()), preset)));
    ASSERT_NO_FATAL_FAILURE(openConfiguredPort());

    for (int value = 0; value < 256; ++value) {
        const auto b = static_cast<std::uint8_t>(value);
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << value);
        if (direction == Direction::ToReceiver) {
            std::uint32_t written = 0;
            ASSERT_TRUE(port_.write(h_, b, written));
            ASSERT_EQ(written, 1u);
            // The expected byte is compared with an optional, so a byte that does not come fails
            // just as a changed one does.
            ASSERT_EQ(readAtMaster(pty_.master()), b);
        } else {
            ASSERT_NO_FATAL_FAILURE(writeAll(pty_.master(), {b}));
            ASSERT_TRUE(awaitInput(watcher_, 1));
            // Starts as the complement, 0xFF for 0x00, so a read that leaves the output untouched
            // cannot pass by chance.
            std::uint8_t got = static_cast<std::uint8_t>(~b);
            std::uint32_t count = 0;
            ASSERT_TRUE(port_.read(h_, got, count));
            ASSERT_EQ(count, 1u);
            ASSERT_EQ(got, b);
            ASSERT_EQ(waitingInput(watcher_), 0);  // nothing doubled
        }
    }
    // In the FromReceiver direction this also catches echo: a line that sent its input back would
    // have left bytes at the master.
    EXPECT_FALSE(masterHasData(pty_.master()));  // nothing added
}

INSTANTIATE_TEST_SUITE_P(
    PresetsAndDirections, TransparencyTest,
    testing::Combine(testing::ValuesIn(Presets),
                     testing::Values(Direction::ToReceiver, Direction::FromReceiver)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).label) + "_" + nameOf(std::get<1>(info.param));
    });

// ---------------------------------------------------------------------------
// Reads

TEST_F(PtyPortTest, WaitingByteIsDeliveredAtOnce) {
    ASSERT_NO_FATAL_FAILURE(openConfiguredPort());
    // With just the 20 s constant set, the only way to return early is to deliver the byte that
    // already waits.
    ASSERT_TRUE(port_.setTimeouts(h_, {0, 0, LongWaitMs, 0, 0}));
    ASSERT_NO_FATAL_FAILURE(writeAll(pty_.master(), {0x5A}));
    ASSERT_TRUE(awaitInput(watcher_, 1));

    std::uint8_t b = 0;
    std::uint32_t count = 0;
    const auto start = Clock::now();
    EXPECT_TRUE(port_.read(h_, b, count));
    EXPECT_LT(since(start), FarBelowLongWait);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(b, 0x5A);
}

TEST_F(PtyPortTest, BytesArrivingTogetherComeOneReadEachInOrder) {
    ASSERT_NO_FATAL_FAILURE(openConfiguredPort());
    const std::vector<std::uint8_t> sent{0xA1, 0x00, 0xFF};
    ASSERT_NO_FATAL_FAILURE(writeAll(pty_.master(), sent));
    // All three bytes must be queued first, so that the reads meet them together and the port has
    // the chance to take too many at once.
    ASSERT_TRUE(awaitInput(watcher_, 3));

    std::uint8_t b = 0x77;
    for (const std::uint8_t expected : sent) {
        std::uint32_t count = 0;
        ASSERT_TRUE(port_.read(h_, b, count));
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(b, expected);
    }
    // A fourth read finds the queue empty. It still succeeds, sets the count from 1 to 0 and
    // leaves the last byte, 0xFF, in place.
    std::uint32_t count = 1;
    EXPECT_TRUE(port_.read(h_, b, count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(b, 0xFF);
}

struct SilenceCase {
    const char* label;
    // For a one-byte read the expected wait is their sum: 50 + 20 = 70 ms for Protocol, and no
    // minimum for None.
    std::uint32_t multiplier, constant;
};
void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.label; }

class SilentLineTest : public PtyPortTest, public testing::WithParamInterface<SilenceCase> {};

TEST_P(SilentLineTest, ReadWaitsOutItsTimeOutAndDeliversNothing) {
    const auto& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openConfiguredPort());
    ASSERT_TRUE(port_.setTimeouts(h_, {50, c.multiplier, c.constant, 0, 0}));

    std::uint8_t b = 0x3C;
    // Starts at 1 so that the zero checked below must have been written by the read; the byte, by
    // contrast, must keep its starting value.
    std::uint32_t count = 1;
    const auto start = Clock::now();
    // Running out of time is a success with no bytes, not an error. The hang-up test expects false
    // instead, and callers can tell the two apart by that.
    EXPECT_TRUE(port_.read(h_, b, count));
    EXPECT_GE(since(start), std::chrono::milliseconds(c.multiplier + c.constant));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(b, 0x3C);
}

INSTANTIATE_TEST_SUITE_P(TimeOuts, SilentLineTest,
                         testing::Values(SilenceCase{"Protocol", 50, 20},
                                         SilenceCase{"ConstantOnly", 0, 30},
                                         SilenceCase{"MultiplierOnly", 40, 0},
                                         SilenceCase{"None", 0, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

// Atomic because the signal handler changes it while the test reads it. The timer is global too,
// since the handler has to be able to stop it.
std::atomic<int> alarms{0};
timer_t alarmTimer;
constexpr int AlarmCap = 200;  // 2 s of alarms; a wait restarted on each would outlast them

extern "C" void onAlarm(int) {
    // fetch_add returns the old count, so 199 + 1 reaches the cap at the 200th alarm. The timer
    // then stops, and a read that restarts its wait on each alarm can still end, so the test fails
    // instead of hanging.
    if (alarms.fetch_add(1) + 1 >= AlarmCap) {
        const itimerspec off{};
        ::timer_settime(alarmTimer, 0, &off, nullptr);
    }
}

TEST_F(PtyPortTest, SignalsDuringTheWaitNeitherShortenNorRestartIt) {
    ASSERT_NO_FATAL_FAILURE(openConfiguredPort());

    struct sigaction onAlarmAction {};
    onAlarmAction.sa_handler = onAlarm;
    sigemptyset(&onAlarmAction.sa_mask);
    onAlarmAction.sa_flags = 0;  // no SA_RESTART: every alarm interrupts the wait
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGALRM, &onAlarmAction, &previous), 0);
    sigevent toThisThread{};
    // Directs the signal at the thread that will sit in the read; a process-wide signal could be
    // delivered to another thread and interrupt nothing.
    toThisThread.sigev_notify = SIGEV_THREAD_ID;
    toThisThread.sigev_signo = SIGALRM;
    toThisThread.sigev_notify_thread_id = ::gettid();
    ASSERT_EQ(::timer_create(CLOCK_MONOTONIC, &toThisThread, &alarmTimer), 0);
    // Reset before the timer is armed, so alarms from an earlier run of this test do not count
    // toward the cap.
    alarms = 0;
    // The first pair is the period and the second the first expiry, both 10 ms, so about seven
    // alarms fall into a 70 ms wait.
    const itimerspec every10ms{{0, 10'000'000}, {0, 10'000'000}};
    ASSERT_EQ(::timer_settime(alarmTimer, 0, &every10ms, nullptr), 0);

    std::uint8_t b = 0x3C;
    std::uint32_t count = 1;
    const auto start = Clock::now();
    const bool ok = port_.read(h_, b, count);
    const auto waited = since(start);
    const int interruptions = alarms;

    // The timer is stopped and deleted before the old action comes back: SIGALRM's default action
    // would end the test process.
    const itimerspec off{};
    ::timer_settime(alarmTimer, 0, &off, nullptr);
    ::timer_delete(alarmTimer);
    ::sigaction(SIGALRM, &previous, nullptr);

    EXPECT_TRUE(ok);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(b, 0x3C);
    // The wait must reach its full 70 ms in spite of the alarms. At least one alarm shows that it
    // was really interrupted, and staying under the cap shows that it was not started over each
    // time.
    EXPECT_GE(waited, ProtocolReadWait);
    EXPECT_GE(interruptions, 1);
    EXPECT_LT(interruptions, AlarmCap);
}

// ---------------------------------------------------------------------------
// Writes

TEST_F(PtyPortTest, WriteGivesUpAfterItsTimeOutWhenTheLineDoesNotDrain) {
    ASSERT_NO_FATAL_FAILURE(openConfiguredPort());
    // The last two values are for writes: no time per byte and a constant of 10 ms, so each
    // stalled write ends soon.
    ASSERT_TRUE(port_.setTimeouts(h_, {50, 50, 20, 0, 10}));

    // Nobody reads the master: the pty's buffers fill and the line stalls.
    constexpr int Limit = 1 << 20;
    // Counts the bytes the line took before it stalled. The loop stops after 1,048,576 bytes even
    // if it never does.
    int moved = 0;
    for (; moved < Limit; ++moved) {
        std::uint32_t written = 0;
        const auto start = Clock::now();
        const bool ok = port_.write(h_, 0x55, written);
        // A stalled write reports success with nothing written, after waiting at least its 10 ms.
        // This is why callers must look at the count and not just at the result.
        if (written == 0) {
            EXPECT_TRUE(ok);
            EXPECT_GE(since(start), 10ms);
            break;
        }
        ASSERT_TRUE(ok);
    }
    // Above zero shows that the line worked at first; below the limit shows that the loop ended in
    // a stall and not by running out.
    EXPECT_GT(moved, 0);
    EXPECT_LT(moved, Limit);
}

int drain(int master) {
    int n = 0;
    std::uint8_t buffer[4096];
    for (ssize_t got; masterHasData(master) && (got = ::read(master, buffer, sizeof buffer)) > 0;) n += int(got);
    return n;
}

// A write gave up: what the far end had not read is the failed stage's,
// and must not reach a receiver that has been reset meanwhile. Of it, the
// far end's line discipline keeps its own buffer of 4 KB, which a flush of
// our side does not reach; everything behind it goes.
TEST_F(PtyPortTest, ReleaseDropsWhatALineThatStoodStillDidNotCarry) {
    ASSERT_NO_FATAL_FAILURE(openConfiguredPort());
    ASSERT_TRUE(port_.setTimeouts(h_, {50, 50, 20, 0, 10}));
    int moved = 0;
    std::uint32_t written = 1;
    for (; moved < (1 << 20) && written == 1; ++moved) ASSERT_TRUE(port_.write(h_, 0x55, written));
    ASSERT_EQ(written, 0u);
    ASSERT_GT(moved, 4 * 4096);

    ASSERT_TRUE(port_.close(h_));
    h_ = serial::InvalidHandle;
    EXPECT_LE(drain(pty_.master()), 4096);
}

// A pseudo-terminal cannot say what its far end has yet to read; on a line
// that moves, what was written before the release is all still delivered.
TEST_F(PtyPortTest, ReleaseKeepsWhatTheFarEndHasYetToRead) {
    ASSERT_NO_FATAL_FAILURE(openConfiguredPort());
    std::uint32_t written = 0;
    ASSERT_TRUE(port_.write(h_, 0x43, written));
    ASSERT_TRUE(port_.write(h_, 0xD4, written));
    ASSERT_TRUE(port_.close(h_));
    h_ = serial::InvalidHandle;
    EXPECT_EQ(readAtMaster(pty_.master()), std::optional<std::uint8_t>(0x43));
    EXPECT_EQ(readAtMaster(pty_.master()), std::optional<std::uint8_t>(0xD4));
}

// ---------------------------------------------------------------------------
// Hang-up

TEST_F(PtyPortTest, HungUpLineDeliversNothingAndReturnsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(openConfiguredPort());
    // Both directions get 20 s, so a call that treated the hang-up as mere silence would miss the
    // 10 s bound.
    ASSERT_TRUE(port_.setTimeouts(h_, {50, 0, LongWaitMs, 0, LongWaitMs}));
    pty_.closeMaster();

    for (int attempt = 0; attempt < 2; ++attempt) {  // and again: nothing is left half-done
        std::uint8_t b = 0x3C;
        std::uint32_t count = 1;
        auto start = Clock::now();
        // Unlike a silent line, a hung-up one makes the call fail, with a count of zero and the
        // byte untouched.
        EXPECT_FALSE(port_.read(h_, b, count));
        EXPECT_LT(since(start), FarBelowLongWait);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(b, 0x3C);

        std::uint32_t written = 1;
        start = Clock::now();
        EXPECT_FALSE(port_.write(h_, 0x3C, written));
        EXPECT_LT(since(start), FarBelowLongWait);
        EXPECT_EQ(written, 0u);
    }
    // The handle stays valid after the hang-up and still has to be closed by its owner.
    EXPECT_TRUE(port_.close(h_));
    h_ = serial::InvalidHandle;
}

// A session leader without a terminal takes the first tty it opens as its
// controlling one unless told not to, and then dies of the hang-up.
TEST(HangUp, DoesNotKillASessionLeader) {
    // Runs in a child because the hang-up may kill it, and because setsid fails for a process
    // group leader, which a freshly forked child is not.
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 0;
        if (::setsid() < 0) ::_exit(10);
        try {
            // Created after the fork, so the parent holds no copy of the master and closing it in
            // the child really hangs up the line.
            support::PtyPair pair;
            ::setenv(PortVariable, pair.slavePath().c_str(), 1);
            PosixPort p;
            const Handle h = p.open(PortName);
            // Each exit code names the step that failed: 10 for setsid, 11 for the open, 12 for an
            // exception. Zero means the child outlived the hang-up.
            if (!serial::holdsPort(h)) ::_exit(11);
            p.setTimeouts(h, ProtocolTimeouts);
            pair.closeMaster();
            std::uint8_t b = 0;
            std::uint32_t count = 0;
            // The results are ignored on purpose: what counts is that the process is still running
            // after using the dead line.
            p.read(h, b, count);
            p.write(h, b, count);
            p.close(h);
        } catch (...) {
            code = 12;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A death by SIGHUP shows up here as a signal and not as an exit code, so it is checked first.
    ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---------------------------------------------------------------------------
// Configuration

struct ConfigCase {
    const char* label;
    LineConfig config;
    // The termios constant that must stand on the line for config.baudRate.
    speed_t speed;
};
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.label; }

class ConfigTest : public PtyPortTest, public testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigTest, RecordShowsOnTheLineAndReadsBack) {
    const auto& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openPort());
    ASSERT_TRUE(port_.setConfig(h_, c.config));

    // Looks at the line from the master's side, so the check does not rely on what the port says
    // about itself.
    const termios t = lineOf(pty_.master());
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    // Stop bit code 2 means two stop bits and code 0 means one; code 1 is among the records
    // setConfig must refuse.
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.config.stopBits == 2);
    EXPECT_EQ(t.c_cc[VSTART], c.config.xonChar);
    EXPECT_EQ(t.c_cc[VSTOP], c.config.xoffChar);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.config.hardwareFlow);
    // One field stands for both directions: IXON and IXOFF must be set together or not at all.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), c.config.softwareFlow ? tcflag_t{IXON | IXOFF} : 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);  // still raw
    EXPECT_EQ(t.c_oflag & OPOST, 0u);

    LineConfig back;
    ASSERT_TRUE(port_.getConfig(h_, back));
    // Compares the whole record, so a field that is accepted but not reported back fails even if
    // no check above looks at it.
    EXPECT_EQ(back, c.config);
}

// The first two rows use the recovery's speeds. The third differs in stop bits, both characters
// and both kinds of flow control, so a setting that is ignored cannot pass.
INSTANTIATE_TEST_SUITE_P(
    Records, ConfigTest,
    testing::Values(ConfigCase{"StartSpeed", {38400, 8, 0, 0, 0x11, 0x13, false, false}, B38400},
                    ConfigCase{"FastSpeed", {115200, 8, 0, 0, 0x11, 0x13, false, false}, B115200},
                    ConfigCase{"SlowWithEverythingElse",
                               {1200, 8, 0, 2, 0x21, 0x23, true, true},
                               B1200}),
    [](const auto& info) { return std::string(info.param.label); });

// What the recovery does: configure at the start speed, then switch.
TEST_F(PtyPortTest, SpeedSwitchKeepsCharactersTimeOutsAndTheWaitingByte) {
    ASSERT_NO_FATAL_FAILURE(openConfiguredPort());
    // The byte waits in the queue before the switch. A setConfig that discarded input, as
    // tcsetattr does with TCSAFLUSH, would lose it, and the last read would come back empty.
    ASSERT_NO_FATAL_FAILURE(writeAll(pty_.master(), {0xFC}));
    ASSERT_TRUE(awaitInput(watcher_, 1));

    LineConfig c;
    ASSERT_TRUE(port_.getConfig(h_, c));
    EXPECT_EQ(c.baudRate, 38400u);
    c.baudRate = 115200;
    ASSERT_TRUE(port_.setConfig(h_, c));
    // Setting new queue sizes must not empty the queue either, nor touch the time-outs checked
    // below.
    ASSERT_TRUE(port_.setupQueues(h_, 1200, 1200));

    const termios t = lineOf(pty_.master());
    EXPECT_EQ(cfgetospeed(&t), speed_t{B115200});
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    EXPECT_EQ(port_.timeoutsOf(h_), ProtocolTimeouts);

    std::uint8_t b = 0;
    std::uint32_t count = 0;
    ASSERT_TRUE(port_.read(h_, b, count));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(b, 0xFC);
}

struct RejectedCase {
    const char* label;
    LineConfig config;
};
void PrintTo(const RejectedCase& c, std::ostream* os) { *os << c.label; }

// Each row departs from a valid 8-bit, no-parity record in one field, so a refusal can be traced
// to that field.
class RejectedConfigTest : public PtyPortTest, public testing::WithParamInterface<RejectedCase> {};

TEST_P(RejectedConfigTest, SetConfigFails) {
    ASSERT_NO_FATAL_FAILURE(openPort());
    EXPECT_FALSE(port_.setConfig(h_, GetParam().config));
}

// A pty keeps 8 data bits and no parity whatever it is told; the port must
// refuse those records rather than claim a line it does not have.
INSTANTIATE_TEST_SUITE_P(
    Records, RejectedConfigTest,
    testing::Values(RejectedCase{"UnsupportedSpeed", {12345, 8, 0, 0, 0x11, 0x13, false, false}},
                    RejectedCase{"ZeroSpeed", {0, 8, 0, 0, 0x11, 0x13, false, false}},
                    RejectedCase{"NineDataBits", {38400, 9, 0, 0, 0x11, 0x13, false, false}},
                    RejectedCase{"UnknownParity", {38400, 8, 5, 0, 0x11, 0x13, false, false}},
                    RejectedCase{"OneAndAHalfStopBits", {38400, 8, 0, 1, 0x11, 0x13, false, false}},
                    RejectedCase{"LineKeepsEightBits", {38400, 7, 0, 0, 0x11, 0x13, false, false}},
                    RejectedCase{"LineKeepsNoParity", {38400, 8, 2, 0, 0x11, 0x13, false, false}}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Settings that have no termios counterpart are kept and touch no data

TEST_F(PtyPortTest, KeptSettingsReadBackAndLeaveTheInputQueueAlone) {
    ASSERT_NO_FATAL_FAILURE(openPort());
    // A newly opened port reports the default record until setTimeouts is called.
    EXPECT_EQ(port_.timeoutsOf(h_), Timeouts{});
    // 0x13 is the usual XOFF character: with software flow control on, the line would swallow it
    // instead of queueing it.
    ASSERT_NO_FATAL_FAILURE(writeAll(pty_.master(), {0x13}));
    ASSERT_TRUE(awaitInput(watcher_, 1));

    EXPECT_TRUE(port_.setTimeouts(h_, ProtocolTimeouts));
    EXPECT_TRUE(port_.setupQueues(h_, 256, 512));
    EXPECT_TRUE(port_.setEventMask(h_, 0x45));
    // Starts at a value other than zero, so the check shows that clearErrors really wrote its
    // result.
    std::uint32_t errors = 99;
    EXPECT_TRUE(port_.clearErrors(h_, errors));
    EXPECT_EQ(errors, 0u);

    EXPECT_EQ(port_.timeoutsOf(h_), ProtocolTimeouts);
    // The two sizes differ so that swapped arguments would show.
    EXPECT_EQ(port_.queuesOf(h_), (PosixPort::QueueSizes{256, 512}));
    EXPECT_EQ(port_.eventMaskOf(h_), 0x45u);

    std::uint8_t b = 0;
    std::uint32_t count = 0;
    ASSERT_TRUE(port_.read(h_, b, count));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(b, 0x13);
}

// The kinds of handle the port must refuse: the two reserved values, a number it did not give out,
// and one it gave out and has closed.
enum class Stranger { Zero, Invalid, NeverIssued, Closed };

const char* nameOf(Stranger s) {
    switch (s) {
    case Stranger::Zero: return "Zero";
    case Stranger::Invalid: return "Invalid";
    case Stranger::NeverIssued: return "NeverIssued";
    case Stranger::Closed: return "Closed";
    }
    // Reached only for a value outside the enum. The switch has no default, so compilers can warn
    // when a new enumerator lacks a name.
    return "";
}
void PrintTo(Stranger s, std::ostream* os) { *os << nameOf(s); }

class UnknownHandleTest : public PtyPortTest, public testing::WithParamInterface<Stranger> {};

TEST_P(UnknownHandleTest, EveryOperationFailsAndMovesNothing) {
    Handle h = serial::NoHandle;
    switch (GetParam()) {
    case Stranger::Zero: h = serial::NoHandle; break;
    case Stranger::Invalid: h = serial::InvalidHandle; break;
    case Stranger::NeverIssued: h = 4242; break;
    case Stranger::Closed:
        // Kept in the local h and not in h_, so TearDown does not try to close it again.
        h = port_.open(PortName);
        ASSERT_TRUE(serial::holdsPort(h));
        ASSERT_TRUE(port_.close(h));
        break;
    }
    LineConfig c;
    // An unusual speed as a marker: getConfig must fail without changing the caller's record.
    c.baudRate = 4711;
    EXPECT_FALSE(port_.getConfig(h, c));
    EXPECT_EQ(c.baudRate, 4711u);
    EXPECT_FALSE(port_.setConfig(h, LineConfig{38400, 8, 0, 0, 0x11, 0x13, false, false}));
    EXPECT_FALSE(port_.setTimeouts(h, ProtocolTimeouts));
    EXPECT_FALSE(port_.setupQueues(h, 256, 256));
    EXPECT_FALSE(port_.setEventMask(h, 0x45));
    std::uint32_t errors = 0;
    EXPECT_FALSE(port_.clearErrors(h, errors));
    // Starts at 1 before both the write and the read, so each failed call must itself set the
    // count to zero.
    std::uint32_t count = 1;
    EXPECT_FALSE(port_.write(h, 0x01, count));
    EXPECT_EQ(count, 0u);
    std::uint8_t b = 0x3C;
    count = 1;
    EXPECT_FALSE(port_.read(h, b, count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(b, 0x3C);
    EXPECT_FALSE(port_.close(h));
    // For an unknown handle the queries return nullopt and not a default record, so it cannot be
    // mistaken for a new port.
    EXPECT_EQ(port_.timeoutsOf(h), std::nullopt);
    EXPECT_EQ(port_.queuesOf(h), std::nullopt);
    EXPECT_EQ(port_.eventMaskOf(h), std::nullopt);
    // The refused write must not have reached the line by any other route.
    EXPECT_FALSE(masterHasData(pty_.master()));
}

INSTANTIATE_TEST_SUITE_P(Handles, UnknownHandleTest,
                         testing::Values(Stranger::Zero, Stranger::Invalid, Stranger::NeverIssued,
                                         Stranger::Closed),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

}  // namespace
