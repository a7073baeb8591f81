// A signal that ends the program releases the port's exclusive flag first.
// The flag belongs to the tty and outlives the holder while another process
// keeps the tty open, as this test does through the pty's master (and the
// pair's own slave descriptor). As root the kernel would let the next open
// in, but the port refuses a flag another holder left, so a reopen shows it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "posix_port.h"
#include "pty_pair.h"
#include "scoped_env.h"
#include "sim_receiver.h"

namespace {

using namespace std::chrono_literals;

// Bounds every wait for the helper; never reached when all is well.
constexpr int PatienceMs = 30000;
// Commands the receiver sees before a signal counts as "during" (a whole
// recovery has hundreds).
constexpr std::size_t CommandsBeforeSignal = 20;

enum class Moment { Holding, DuringRecovery, AfterRecovery };

struct SignalCase {
    const char* label;
    Moment when;
    std::vector<int> sent;  // in this order
    int diesOf;
    bool hangUpIgnored = false;  // SIG_IGN for SIGHUP across exec, as nohup does
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.label; }

// The helper on a pipe for its output, with a pidfd to await its end.
class Holder {
public:
    Holder(const char* mode, bool hangUpIgnored) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls: the parent has threads.
            ::dup2(out[1], STDOUT_FILENO);
            sigset_t ending;
            sigemptyset(&ending);
            for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
                ::signal(s, SIG_DFL);  // whatever the test runner gave us
                sigaddset(&ending, s);
            }
            if (hangUpIgnored) ::signal(SIGHUP, SIG_IGN);
            ::sigprocmask(SIG_UNBLOCK, &ending, nullptr);
            ::execl(PORT_HOLDER, "port-holder", mode, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
        if (pid_ > 0) pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    }
    ~Holder() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (pidfd_ >= 0) ::close(pidfd_);
        if (out_ >= 0) ::close(out_);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool started() const { return pid_ > 0 && out_ >= 0 && pidfd_ >= 0; }
    void send(int signal) const { ::kill(pid_, signal); }

    // The next line it prints; empty at its end or when none comes in time.
    std::string nextLine() {
        std::string line;
        for (;;) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, PatienceMs) != 1) return {};
            char ch;
            if (::read(out_, &ch, 1) != 1) return {};
            if (ch == '\n') return line;
            line += ch;
        }
    }

    // Its wait status once it has ended; nullopt if it does not end in time.
    std::optional<int> awaitEnd() {
        pollfd p{pidfd_, POLLIN, 0};
        if (::poll(&p, 1, PatienceMs) != 1) return std::nullopt;
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
        reaped_ = true;
        return status;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int pidfd_ = -1;
    bool reaped_ = false;
};

class SignalReleaseTest : public testing::TestWithParam<SignalCase> {
protected:
    support::PtyPair pty_;
    support::ScopedEnv mapping_{"COM1", pty_.slavePath()};
    support::SimReceiver receiver_{pty_};
};

TEST_P(SignalReleaseTest, PortOpensAgainOnceTheHolderIsGone) {
    const auto& c = GetParam();
    Holder holder(c.when == Moment::Holding ? "hold" : "recover", c.hangUpIgnored);
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.nextLine(), "holding");
    if (c.when == Moment::DuringRecovery) {
        ASSERT_TRUE(receiver_.waitForCommands(CommandsBeforeSignal, 30s));
    } else if (c.when == Moment::AfterRecovery) {
        ASSERT_EQ(holder.nextLine(), "done");
    }

    for (const int s : c.sent) holder.send(s);
    const auto status = holder.awaitEnd();
    ASSERT_TRUE(status) << "still running";
    ASSERT_TRUE(WIFSIGNALED(*status)) << "exited with " << WEXITSTATUS(*status);
    EXPECT_EQ(WTERMSIG(*status), c.diesOf);
    if (c.when == Moment::DuringRecovery) {
        EXPECT_EQ(holder.nextLine(), "") << "the recovery had finished";
    }

    serial::PosixPort fresh;
    const serial::Handle h = fresh.open("COM1:");
    EXPECT_TRUE(serial::holdsPort(h)) << "the exclusive flag was left set";
    if (serial::holdsPort(h)) fresh.close(h);
}

// SIGHUP is sent first and, were it handled, would be taken first (the
// lower number): dying of SIGTERM shows SIGHUP stayed ignored.
INSTANTIATE_TEST_SUITE_P(
    Signals, SignalReleaseTest,
    testing::Values(SignalCase{"TermDuringRecovery", Moment::DuringRecovery, {SIGTERM}, SIGTERM},
                    SignalCase{"TermAfterRecovery", Moment::AfterRecovery, {SIGTERM}, SIGTERM},
                    SignalCase{"IntDuringRecovery", Moment::DuringRecovery, {SIGINT}, SIGINT},
                    SignalCase{"IntAfterRecovery", Moment::AfterRecovery, {SIGINT}, SIGINT},
                    SignalCase{"HupDuringRecovery", Moment::DuringRecovery, {SIGHUP}, SIGHUP},
                    SignalCase{"HupAfterRecovery", Moment::AfterRecovery, {SIGHUP}, SIGHUP},
                    SignalCase{"IgnoredHupStaysIgnored", Moment::Holding, {SIGHUP, SIGTERM}, SIGTERM, true}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
