#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "posix_port.h"
#include "recovery_link.h"
#include "pty_pair.h"
#include "sim_receiver.h"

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
        sim = std::make_unique<SimReceiver>(pty, std::move(responder));
        ::setenv("COM1", pty.slavePath().c_str(), 1);
        ASSERT_TRUE(link.OpenPort("COM1", 1));
        link.SetEventMask();
    }

    // The host's commands once the receiver has taken all of them; their
    // bytes are left in hostBytes.
    std::vector<Command> settle() {
        auto commands = sim->settle();
        hostBytes = sim->received();
        return commands;
    }

    void TearDown() override {
        if (sim) sim->stop();
        ::unsetenv("COM1");
    }

    PtyPair pty;
    serial::PosixPort posix;
    CountingPort port{posix};
    protocol::RecoveryLink link{port};
    std::unique_ptr<SimReceiver> sim;
    std::vector<std::uint8_t> hostBytes;
};

}  // namespace support
