/*
 * One serving thread polls the pty master, has the framer cut what it reads into commands, asks
 * the responder for each reply and writes it back before logging the command. The logs and
 * counters are shared with the test's threads under mutex_, and changed_ announces new commands,
 * markers, a stop and the end of serving. A false from any step passes up through take() and
 * readSome() to serve(), which then leaves its loop. stop() has to reach that thread wherever it
 * waits: in the main poll, in a reply delay or in a blocked reply write.
 */
#include "sim_receiver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "posix_port.h"
#include "data/commands.h"

namespace support {
namespace {

constexpr std::size_t ReadSize = 64 * 1024;
// No host sends it: the leave command's parameter is always 0xD4.
const std::vector<std::uint8_t> Marker{protocol::LeaveCommand, 0xEE};

}  // namespace

Reply defaultReply(const Command& command) {
    Reply reply;
    if (command.bytes.empty()) return reply;
    const std::uint8_t kind = command.bytes[0];
    if (kind == protocol::SpeedSwitchCommand) {
        reply.bytes = {protocol::SpeedSwitchReply};
    } else {
        // A reply count of 0 would give an empty reply, which means silence.
        reply.bytes.assign(static_cast<std::size_t>(protocol::CommandLengths(kind).reply), protocol::OkReply);
    }
    return reply;
}

Responder replyAt(std::size_t index, Reply reply) {
    // Captured by copy, because the responder runs long after these parameters are gone.
    return [=](const Command& c) { return c.index == index ? reply : defaultReply(c); };
}

Responder silentFrom(std::size_t index) {
    return [=](const Command& c) { return c.index >= index ? Reply{} : defaultReply(c); };
}

Responder hangUpAt(std::size_t index) {
    return [=](const Command& c) {
        Reply unplug;
        unplug.hangUp = true;
        return c.index == index ? unplug : defaultReply(c);
    };
}

Responder withoutSpeedSwitch() {
    return [](const Command& c) {
        Reply reply = defaultReply(c);
        // A command from the framer holds at least its kind byte, so bytes[0] exists.
        if (c.bytes[0] == protocol::SpeedSwitchCommand) reply.bytes.clear();
        return reply;
    };
}

SimReceiver::SimReceiver(PtyPair& pty, Responder responder)
    : pty_(pty), responder_(std::move(responder)) {
    // Non-blocking, so a host that stops reading cannot wedge a reply write
    // past stop(); every wait goes through poll with the wake descriptor.
    const int flags = ::fcntl(pty_.master(), F_GETFL);
    if (flags < 0 || ::fcntl(pty_.master(), F_SETFL, flags | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("pty master: ") + std::strerror(errno));
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    buffer_.resize(ReadSize);
    // Started last, because serve() uses the wake descriptor and the buffer at once.
    thread_ = std::thread([this] { serve(); });
}

SimReceiver::~SimReceiver() {
    // The thread has to be joined before the descriptor it polls is closed.
    stop();
    ::close(wake_);
}

void SimReceiver::stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock; otherwise sleepUnlessStopped() could test the flag just before the
        // change, miss the notify and sleep out its whole delay.
        stopping_ = true;
    }
    changed_.notify_all();
    const std::uint64_t one = 1;
    // The serving thread never reads this back, so the descriptor stays readable and ends
    // whichever poll comes next, in serve() or in writeAll().
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    // No longer joinable after the first join, which lets the destructor call stop() again.
    if (thread_.joinable()) thread_.join();
}

std::vector<Command> SimReceiver::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<std::uint8_t> SimReceiver::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::size_t SimReceiver::replyBytesSent() const {
    std::lock_guard lock(mutex_);
    return replyBytesSent_;
}

bool SimReceiver::waitForCommands(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Also wakes when serving ends, as no further command can come then; the count is tested again
    // below because either condition may have ended the wait.
    changed_.wait_for(lock, timeout, [&] { return commands_.size() >= n || !serving_; });
    return commands_.size() >= n;
}

std::vector<Command> SimReceiver::settle() {
    std::unique_lock lock(mutex_);
    // Read with the lock held before the marker goes out. The serving thread needs the same lock
    // to count a marker, so this one cannot be counted before the wait begins.
    const std::size_t seen = markersSeen_;
    if (::write(pty_.slave(), Marker.data(), Marker.size()) != static_cast<ssize_t>(Marker.size()))
        throw std::runtime_error("cannot write the settle marker");
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return markersSeen_ > seen || !serving_; });
    if (markersSeen_ == seen) throw std::runtime_error("the receiver stopped before the settle marker");
    return commands_;
}

void SimReceiver::serve() {
    for (;;) {
        pollfd fds[2] = {{pty_.master(), POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Looked at before the master, so a stop takes effect even while the host keeps data
        // coming.
        if (fds[1].revents != 0) break;
        // Data first: a hang-up can come with bytes still to read.
        if (fds[0].revents & POLLIN) {
            if (!readSome()) break;
        } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            break;
        }
    }
    {
        std::lock_guard lock(mutex_);
        // Reached on every way out of the loop, so that waitForCommands() and settle() return
        // instead of sitting out their time-outs.
        serving_ = false;
    }
    changed_.notify_all();
}

bool SimReceiver::readSome() {
    const ssize_t n = ::read(pty_.master(), buffer_.data(), buffer_.size());
    if (n < 0) return errno == EAGAIN || errno == EINTR;  // EIO: no slave left
    if (n == 0) return false;
    {
        std::lock_guard lock(mutex_);
        // Appended before framing, since answer() finds a marker by its offset in received_.
        received_.insert(received_.end(), buffer_.begin(), buffer_.begin() + n);
    }
    return take(buffer_.data(), static_cast<std::size_t>(n));
}

bool SimReceiver::take(const std::uint8_t* data, std::size_t size) {
    // Taken after the read, and only for a read that begins a command: the
    // host writes a command only once it has handled the previous reply, so
    // this is the setting the command was sent under. Most reads are the
    // middle of a block and need none.
    bool lineTaken = false;
    termios line{};
    while (size > 0) {
        if (framer_.between()) {
            if (!lineTaken) ::tcgetattr(pty_.master(), &line);
            lineTaken = true;
            // Kept in a member, as a command may begin in one read and end in a later one, when
            // the host has already changed the speed.
            partialLine_ = line;
        }
        const std::size_t n = framer_.take(data, size);
        data += n;
        size -= n;
        if (framer_.complete()) {
            Command command;
            command.bytes = framer_.pop();
            command.line = partialLine_;
            command.baud = serial::baudOf(partialLine_);
            // On false the rest of this read is dropped unframed, though received_ already holds
            // it.
            if (!answer(std::move(command))) return false;
        }
    }
    return true;
}

bool SimReceiver::answer(Command command) {
    {
        std::lock_guard lock(mutex_);
        framedBytes_ += command.bytes.size();
        if (command.bytes == Marker) {
            // Cuts the marker out by position: with 100 bytes framed, its own 2 included, offsets
            // 98 and 99 go, and bytes already read behind it stay.
            received_.erase(received_.begin() + static_cast<std::ptrdiff_t>(framedBytes_ - Marker.size()),
                            received_.begin() + static_cast<std::ptrdiff_t>(framedBytes_));
            framedBytes_ -= Marker.size();
            ++markersSeen_;
            changed_.notify_all();
            return true;
        }
        // Still right after the lock is dropped, because only this thread adds commands; markers
        // use up no index.
        command.index = commands_.size();
    }
    // Called without the lock, so a responder may take its time or read commands() without a
    // deadlock.
    const Reply reply = responder_(command);
    bool goOn = true;
    if (reply.delay.count() > 0) goOn = sleepUnlessStopped(reply.delay);
    if (goOn && reply.hangUp) {
        pty_.closeMaster();
        goOn = false;
    }
    // A stop or hang-up skips the reply, yet the command is still logged below.
    if (goOn) goOn = writeAll(reply.bytes);
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(std::move(command));
    }
    changed_.notify_all();
    return goOn;
}

bool SimReceiver::writeAll(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(pty_.master(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            // A non-blocking write may take only part of the reply; what went out is counted at
            // once and the next round goes on from there.
            done += static_cast<std::size_t>(n);
            std::lock_guard lock(mutex_);
            replyBytesSent_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        // The slave's input is full: wait for room or for stop().
        pollfd fds[2] = {{pty_.master(), POLLOUT, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[1].revents != 0) return false;
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
    }
    return true;
}

bool SimReceiver::sleepUnlessStopped(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    // wait_for() returns the predicate's value: true when stopped, false when the delay ran out.
    // Notifications meant for other waiters only test the flag again.
    return !changed_.wait_for(lock, delay, [&] { return stopping_; });
}

}  // namespace support
