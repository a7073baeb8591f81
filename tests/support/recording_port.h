/*
 * Plays a serial port in memory, with no device behind it. Every override logs its name and handle
 * before anything else, so refused calls show in the log as well. A test sets the flags, input and
 * config beforehand, and afterwards compares ops() or calls and the fields that the setters filled
 * in.
 */
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "port.h"

namespace support {

// A port that records every call in order and fails the calls it is told
// to. Reads deliver the bytes queued in input, then nothing.
class RecordingPort : public serial::Port {
public:
    struct Call {
        std::string op;
        serial::Handle handle = serial::NoHandle;
        bool operator==(const Call&) const = default;
    };

    std::vector<Call> calls;
    std::vector<std::string> openedPaths;
    std::vector<std::uint8_t> output;
    std::deque<std::uint8_t> input;

    bool failOpen = false;
    bool failGetConfig = false;
    bool failSetConfig = false;
    bool failSetTimeouts = false;
    bool failSetupQueues = false;
    // The write call of this index (0-based) moves nothing, as a write on
    // a line that flow control holds does once its time-out has run out.
    std::optional<std::size_t> loseWrite;

    // What the port reports; setConfig writes it.
    serial::LineConfig config{.baudRate = 9600, .byteSize = 7, .parity = 2, .stopBits = 2,
                              .xonChar = 0x01, .xoffChar = 0x02,
                              .hardwareFlow = true, .softwareFlow = true};
    serial::Timeouts timeouts;
    std::uint32_t inQueue = 0, outQueue = 0, eventMask = 0;
    serial::Handle nextHandle = 41;
    // Counts only while loseWrite is set, since the && in write() skips the increment otherwise;
    // the index therefore runs from the first write after it was set.
    std::size_t writes = 0;

    std::vector<std::string> ops() const {
        std::vector<std::string> names;
        for (const auto& c : calls) names.push_back(c.op);
        return names;
    }

    serial::Handle open(const std::string& path) override {
        // Logged without a handle, as none exists yet; the path is kept even when the open fails.
        calls.push_back({"open", serial::NoHandle});
        openedPaths.push_back(path);
        // Incremented before use: the first open that succeeds gives 42, the next 43, and a
        // refused one uses up no number.
        return failOpen ? serial::InvalidHandle : ++nextHandle;
    }
    bool getConfig(serial::Handle h, serial::LineConfig& c) override {
        calls.push_back({"getConfig", h});
        if (failGetConfig) return false;
        c = config;
        return true;
    }
    bool setConfig(serial::Handle h, const serial::LineConfig& c) override {
        calls.push_back({"setConfig", h});
        // A refused setting leaves config as it was, so a later getConfig() still reports the old
        // one.
        if (failSetConfig) return false;
        config = c;
        return true;
    }
    bool setTimeouts(serial::Handle h, const serial::Timeouts& t) override {
        calls.push_back({"setTimeouts", h});
        if (failSetTimeouts) return false;
        timeouts = t;
        return true;
    }
    bool setupQueues(serial::Handle h, std::uint32_t in, std::uint32_t out) override {
        calls.push_back({"setupQueues", h});
        if (failSetupQueues) return false;
        inQueue = in;
        outQueue = out;
        return true;
    }
    bool setEventMask(serial::Handle h, std::uint32_t mask) override {
        calls.push_back({"setEventMask", h});
        eventMask = mask;
        return true;
    }
    bool clearErrors(serial::Handle h, std::uint32_t& errors) override {
        calls.push_back({"clearErrors", h});
        errors = 0;
        return true;
    }
    bool write(serial::Handle h, std::uint8_t byte, std::uint32_t& written) override {
        calls.push_back({"write", h});
        // With loseWrite = 2 the first two calls deliver, the third succeeds with 0 bytes written
        // and adds nothing to output, and later ones deliver again.
        if (loseWrite && writes++ == *loseWrite) {
            written = 0;
            return true;
        }
        output.push_back(byte);
        written = 1;
        return true;
    }
    bool read(serial::Handle h, std::uint8_t& byte, std::uint32_t& got) override {
        calls.push_back({"read", h});
        got = 0;
        // An empty queue is a successful read of 0 bytes that leaves byte untouched, so callers
        // have to look at got.
        if (input.empty()) return true;
        byte = input.front();
        input.pop_front();
        got = 1;
        return true;
    }
    bool close(serial::Handle h) override {
        calls.push_back({"close", h});
        return true;
    }
};

}  // namespace support
