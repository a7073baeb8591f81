#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/serial/posix_port.h"
#include "protocol/recovery_link.h"
#include "tests/support/pty_pair.h"
#include "tests/support/sim_receiver.h"

namespace support {

// Counts the calls that move bytes, to show one call per byte.
class CountingPort : public serial::Port {
public:
    explicit CountingPort(serial::Port& inner) : inner_(inner) {}
    int reads = 0;
    int writes = 0;
    serial::Handle open(const std::string& p) override { return inner_.open(p); }
    bool getConfig(serial::Handle h, serial::LineConfig& c) override { return inner_.getConfig(h, c); }
    bool setConfig(serial::Handle h, const serial::LineConfig& c) override { return inner_.setConfig(h, c); }
    bool setTimeouts(serial::Handle h, const serial::Timeouts& t) override { return inner_.setTimeouts(h, t); }
    bool setupQueues(serial::Handle h, std::uint32_t i, std::uint32_t o) override {
        return inner_.setupQueues(h, i, o);
    }
    bool setEventMask(serial::Handle h, std::uint32_t m) override { return inner_.setEventMask(h, m); }
    bool clearErrors(serial::Handle h, std::uint32_t& e) override { return inner_.clearErrors(h, e); }
    bool write(serial::Handle h, std::uint8_t b, std::uint32_t& n) override {
        ++writes;
        return inner_.write(h, b, n);
    }
    bool read(serial::Handle h, std::uint8_t& b, std::uint32_t& n) override {
        ++reads;
        return inner_.read(h, b, n);
    }
    bool close(serial::Handle h) override { return inner_.close(h); }

private:
    serial::Port& inner_;
};

// The window's side of the image transfer: the stage text and a record of
// how many bytes had gone out at each chance to repaint.
class FakeView : public protocol::RecoveryView {
public:
    FakeView(int model, const CountingPort& port) : model_(model), port_(port) {}
    int modelIndex() const override { return model_; }
    std::string stageText() const override { return text; }
    void setStageText(const std::string& t) override { text = t; }
    void processPendingMessages() override {
        writesAtRepaint.push_back(port_.writes);
        if (onRepaint) onRepaint(*this);
    }
    void setModel(int model) { model_ = model; }

    std::string text = "Sending data ";
    std::vector<int> writesAtRepaint;
    std::function<void(FakeView&)> onRepaint;

private:
    int model_;
    const CountingPort& port_;
};

// The host's link on a real pty with the simulated receiver on its master,
// reached as "COM1".
class LinkOnPty : public ::testing::Test {
protected:
    void start(Responder responder = defaultReply) {
        // The marker of settle() gets no answer, so it cannot reach the host.
        sim = std::make_unique<SimReceiver>(pty, [responder = std::move(responder)](const Command& c) {
            return c.bytes == Marker ? Reply{} : responder(c);
        });
        ::setenv("COM1", pty.slavePath().c_str(), 1);
        ASSERT_TRUE(link.OpenPort("COM1", 1));
        link.SetEventMask();
    }

    // Waits until the receiver has taken everything the host wrote, by
    // sending a marker behind it; returns the host's commands and leaves
    // the host's bytes in hostBytes.
    std::vector<Command> settle() {
        EXPECT_EQ(::write(pty.slave(), Marker.data(), Marker.size()), 2);
        for (std::size_t n = 1;; ++n) {
            if (!sim->waitForCommands(n, std::chrono::seconds(10))) {
                ADD_FAILURE() << "the receiver never saw the marker";
                return {};
            }
            auto commands = sim->commands();
            if (commands[n - 1].bytes == Marker) {
                commands.resize(n - 1);
                hostBytes = sim->received();
                hostBytes.resize(hostBytes.size() - Marker.size());
                return commands;
            }
        }
    }

    void TearDown() override {
        if (sim) sim->stop();
        ::unsetenv("COM1");
    }

    inline static const std::vector<std::uint8_t> Marker{0x43, 0xEE};

    PtyPair pty;
    serial::PosixPort posix;
    CountingPort port{posix};
    protocol::RecoveryLink link{port};
    std::unique_ptr<SimReceiver> sim;
    std::vector<std::uint8_t> hostBytes;
};

// Responders for the misbehaving receivers the tests need.
inline Responder replyAt(std::size_t index, Reply reply) {
    return [=](const Command& c) { return c.index == index ? reply : defaultReply(c); };
}

inline Responder silentFrom(std::size_t index) {
    return [=](const Command& c) { return c.index >= index ? Reply{} : defaultReply(c); };
}

inline Responder hangUpAt(std::size_t index) {
    return [=](const Command& c) {
        Reply unplug;
        unplug.hangUp = true;
        return c.index == index ? unplug : defaultReply(c);
    };
}

}  // namespace support
