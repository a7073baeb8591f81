#pragma once

#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "command_framer.h"
#include "pty_pair.h"

// A receiver boot loader played on the master side of a pty: it frames what
// the host writes into commands, records each with the line settings the
// host had put on the slave, and answers through a responder.
namespace support {

struct Command {
    std::size_t index = 0;            // 0-based over the whole session (all stages)
    std::vector<std::uint8_t> bytes;  // the whole command, kind first
    termios line{};                   // tcgetattr(master) when the kind byte was read
    std::uint32_t baud = 0;           // line's output speed as a number; 0 if not a standard rate
};

struct Reply {
    std::vector<std::uint8_t> bytes;     // empty: silence
    std::chrono::milliseconds delay{0};  // wait before answering (a late reply)
    bool hangUp = false;                 // close the master instead of answering ("unplugged")
};

using Responder = std::function<Reply(const Command&)>;

// As many 0x00 bytes as the command's reply count; the speed switch command
// gets the switch reply; a block of any length gets one 0x00.
Reply defaultReply(const Command& command);

// Misbehaving receivers, by the index of the command where they go wrong.
Responder replyAt(std::size_t index, Reply reply);  // that command gets reply
Responder silentFrom(std::size_t index);            // no answer from there on
Responder hangUpAt(std::size_t index);              // the line is unplugged there
Responder withoutSpeedSwitch();                     // the speed command goes unanswered


class SimReceiver {
public:
    // Serves pty.master() from its own thread until stop(). The pty must
    // outlive the receiver; a hang-up closes its master.
    explicit SimReceiver(PtyPair& pty, Responder responder = defaultReply);
    ~SimReceiver();
    SimReceiver(const SimReceiver&) = delete;
    SimReceiver& operator=(const SimReceiver&) = delete;

    void stop();  // joins the thread; idempotent

    // A command shows here once it has been answered (or met silence or a
    // hang-up), so waiting for n commands also waits for their replies.
    std::vector<Command> commands() const;
    std::vector<std::uint8_t> received() const;  // every byte that came in, in order
    std::size_t replyBytesSent() const;
    // True once n commands are in; false at the time-out, or as soon as the
    // receiver has stopped serving with fewer.
    bool waitForCommands(std::size_t n, std::chrono::milliseconds timeout) const;
    // Waits until everything the host has written so far has been taken and
    // answered, by sending a marker down the line behind it (the marker is
    // neither answered nor recorded); returns the commands. Call it once the
    // host has stopped writing.
    std::vector<Command> settle();

private:
    void serve();
    // Both return false when serving must end (stop, hang-up, dead master).
    bool readSome();
    bool take(const std::uint8_t* data, std::size_t size);
    bool answer(Command command);
    bool writeAll(const std::vector<std::uint8_t>& bytes);
    bool sleepUnlessStopped(std::chrono::milliseconds delay);

    PtyPair& pty_;
    Responder responder_;
    int wake_ = -1;  // eventfd: stop() wakes the poll loop through it

    // Framing state, touched by the serving thread only.
    CommandFramer framer_;
    termios partialLine_{};
    std::vector<std::uint8_t> buffer_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    bool serving_ = true;
    std::vector<Command> commands_;
    std::vector<std::uint8_t> received_;
    std::size_t replyBytesSent_ = 0;
    std::size_t framedBytes_ = 0;  // bytes of received_ that complete commands took
    std::size_t markersSeen_ = 0;

    std::thread thread_;
};

}  // namespace support
