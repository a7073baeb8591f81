// The bound on a blocking call, on the running kernel. It is what cuts a
// tty's closing wait short; a pseudo-terminal's close never waits, so a
// blocking read on a pipe stands in for it.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "interrupt_after.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto Limit = 100ms;
// Far above any scheduling delay: reaching it means the bound did not work.
constexpr auto Generous = 10s;

bool isBlocked(int signal) {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, signal) == 1;
}

bool isPending(int signal) {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, signal) == 1;
}

void setBlocked(int signal, bool blocked) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

struct BoundCase {
    const char* label;
    bool blockedBefore;  // the thread had the signal blocked
    bool dataWaiting;    // the read finishes before the limit
};
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.label; }

class InterruptAfterTest : public testing::TestWithParam<BoundCase> {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(pipe_), 0);
        wasBlocked_ = isBlocked(serial::InterruptAfter::signal());
    }
    void TearDown() override {
        setBlocked(serial::InterruptAfter::signal(), wasBlocked_);
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
    int pipe_[2] = {-1, -1};
    bool wasBlocked_ = false;
};

TEST_P(InterruptAfterTest, EndsABlockingReadAfterTheLimitAndLeavesNothingBehind) {
    const auto& c = GetParam();
    const int signal = serial::InterruptAfter::signal();
    setBlocked(signal, c.blockedBefore);
    if (c.dataWaiting) {
        ASSERT_EQ(::write(pipe_[1], "x", 1), 1);
    }

    char byte = 0;
    ssize_t n = 0;
    int error = 0;
    const auto start = Clock::now();
    {
        serial::InterruptAfter bound(Limit);
        n = ::read(pipe_[0], &byte, 1);
        error = errno;
    }
    const auto waited = Clock::now() - start;

    if (c.dataWaiting) {
        EXPECT_EQ(n, 1);
        EXPECT_EQ(byte, 'x');
    } else {
        EXPECT_EQ(n, -1);
        EXPECT_EQ(error, EINTR);
        EXPECT_GE(waited, Limit);  // the timer's clock is steady_clock's
        EXPECT_LT(waited, Generous);
    }

    // Nothing outlives the bound: the mask is as it was, no signal waits,
    // and a later wait past the limit runs its full course.
    EXPECT_EQ(isBlocked(signal), c.blockedBefore);
    pollfd p{pipe_[0], POLLIN, 0};
    const int polled = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(3 * Limit).count()));
    EXPECT_EQ(polled, 0) << "poll ended early, errno " << errno;
    EXPECT_FALSE(isPending(signal));
}

INSTANTIATE_TEST_SUITE_P(
    Masks, InterruptAfterTest,
    testing::Values(BoundCase{"BlockingRead", false, false}, BoundCase{"ReadDoneFirst", false, true},
                    BoundCase{"BlockingReadWhileBlocked", true, false},
                    BoundCase{"ReadDoneFirstWhileBlocked", true, true}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
