// Whole recoveries (open, loader, image, check) of every model family:
// - on a model of a UART driver, in real time: the wall time against the
//   time the bytes take on the line, which is what a user waits for;
// - against the simulated receiver over a pty: the host's cost per byte.
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "port.h"
#include "posix_port.h"
#include "pty_pair.h"
#include "recovery_link.h"
#include "model_view.h"
#include "sim_receiver.h"
#include "uart_model.h"

namespace {

// One byte on the line at 115200 bit/s: start, 8 data bits, stop.
constexpr double LineMicrosPerByte = 10.0 * 1e6 / 115200.0;
// One byte takes about 86.8 us on the line, so 5 us of host CPU is about 5.8 % of it.
constexpr double GoalMicrosPerByte = 5.0;
// For 10 s of line time, a wall time of up to 10.2 s still meets this.
constexpr double GoalLineRatio = 1.02;

// A single reading means nothing by itself; callers subtract two readings of the same clock.
double cpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The four times cover one span, from just before the port is opened to the end of the check.
// Set-up and release are left out.
struct Run {
    bool passed = false;
    std::size_t written = 0;  // host to receiver
    std::size_t read = 0;     // receiver to host
    double wallMs = 0;
    double processCpuMs = 0;  // both threads: the host's and the receiver's
    double hostCpuMs = 0;     // the host's thread alone
    double hostUserMs = 0;    // of which in our own code, not the kernel's
};

// RUSAGE_THREAD counts the calling thread alone, so both readings must be taken on the thread that
// drives the link.
double threadUserSeconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) * 1e-6;
}

// Runs one recovery over a fresh pty, with the link on the calling thread. COM1 is set before the
// port is opened because the port looks the device up in the environment at open. Locals go in
// reverse order, so the link and the port are gone before the receiver and the pty.
Run recover(int model) {
    support::PtyPair pty;
    support::SimReceiver receiver(pty);
    ::setenv("COM1", pty.slavePath().c_str(), 1);
    auto port = serial::makeSystemPort();
    protocol::RecoveryLink link(*port);
    support::ModelView view(model);

    // The wall clock is read first here and last below, so its span encloses the CPU readings;
    // likewise the process span encloses both thread readings.
    const auto wall0 = std::chrono::steady_clock::now();
    const double process0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double host0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double user0 = threadUserSeconds();

    bool passed = link.OpenPort("COM1", 1);
    if (passed) {
        link.SetEventMask();
        // The first stage that fails skips the later ones, but the figures up to that point are
        // still reported.
        passed = link.SendLoader() && link.SendImage(view) && link.RunCheck();
    }

    Run run;
    // Taken before the release, which may wait for written bytes to leave and would add to the
    // times.
    run.hostCpuMs = (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - host0) * 1e3;
    run.hostUserMs = (threadUserSeconds() - user0) * 1e3;
    run.processCpuMs = (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0) * 1e3;
    run.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
    // The receiver stops only after the release, so it is still there to take what the port sends
    // out while closing.
    link.ReleasePort();
    receiver.stop();
    run.passed = passed;
    run.written = receiver.received().size();
    run.read = receiver.replyBytesSent();
    return run;
}

struct LineRun {
    bool passed = false;
    std::size_t written = 0;
    std::size_t read = 0;
    double wallSeconds = 0;
    double lineSeconds = 0;
};

using Driver = support::UartOptions::Driver;

LineRun recoverOnUart(int model, bool switchReply, Driver driver) {
    support::UartOptions options;
    options.time = support::UartOptions::Time::Real;
    options.driver = driver;
    support::UartModel uart(switchReply ? support::defaultReply : support::withoutSpeedSwitch(), options);
    ::setenv("COM1", support::UartModel::DevicePath, 1);
    serial::PosixPort port(uart);
    protocol::RecoveryLink link(port);
    support::ModelView view(model);

    const auto start = uart.elapsed();
    bool passed = link.OpenPort("COM1", 1);
    if (passed) {
        link.SetEventMask();
        passed = link.SendLoader() && link.SendImage(view) && link.RunCheck();
    }
    LineRun run;
    run.wallSeconds = std::chrono::duration<double>(uart.elapsed() - start).count();
    link.ReleasePort();
    run.passed = passed && uart.garbled() == 0;
    run.written = uart.sent().size();
    run.read = uart.repliesSent();
    run.lineSeconds = std::chrono::duration<double>(uart.lineTime()).count();
    return run;
}

const char* nameOf(Driver driver) {
    switch (driver) {
    case Driver::Uart16550: return "16550";
    case Driver::Uart8250Dma: return "8250 DMA";
    case Driver::UsbSerial: return "usb-serial";
    case Driver::CdcAcm: return "cdc-acm";
    }
    return "?";
}

bool uartSection() {
    std::printf("Whole recovery on a UART model, real time: 16550 (4 KB driver buffer, 16-byte FIFO),\n");
    std::printf("8250 with TX DMA, a usb-serial adapter (4 KB kfifo, 2 URBs, 640-byte chip buffer),\n");
    std::printf("cdc-acm (16 write buffers, 64-byte device buffer).\n");
    std::printf("line s: the time the bytes moved take on the line, both ways, 10 bits each.\n\n");
    std::printf("%-10s %5s %7s %6s %8s %6s %8s %8s %6s\n", "driver", "model", "speed", "result", "written", "read",
                "wall s", "line s", "ratio");
    bool met = true;
    struct Case {
        Driver driver;
        int model;
        bool switchReply;
    };
    for (const Case c : {Case{Driver::Uart16550, 0, true}, Case{Driver::Uart16550, 1, true},
                         Case{Driver::Uart16550, 2, true}, Case{Driver::Uart16550, 3, true},
                         Case{Driver::Uart16550, 0, false}, Case{Driver::Uart8250Dma, 0, false},
                         Case{Driver::UsbSerial, 1, true}, Case{Driver::UsbSerial, 2, false},
                         Case{Driver::CdcAcm, 3, true}}) {
        const LineRun r = recoverOnUart(c.model, c.switchReply, c.driver);
        const double ratio = r.lineSeconds > 0 ? r.wallSeconds / r.lineSeconds : 0;
        std::printf("%-10s %5d %7s %6s %8zu %6zu %8.2f %8.2f %6.3f\n", nameOf(c.driver), c.model,
                    c.switchReply ? "115200" : "38400", r.passed ? "ok" : "FAIL", r.written, r.read, r.wallSeconds,
                    r.lineSeconds, ratio);
        std::fflush(stdout);
        met = met && r.passed && ratio > 0 && ratio <= GoalLineRatio;
    }
    std::printf("\ngoal: wall time within %.2f of the line time: %s\n\n", GoalLineRatio, met ? "met" : "NOT met");
    return met;
}

}  // namespace

// With an argument, "uart" or "pty" runs that section alone.
int main(int argc, char* argv[]) {
    const bool uart = argc < 2 || std::strcmp(argv[1], "uart") == 0;
    const bool pty = argc < 2 || std::strcmp(argv[1], "pty") == 0;
    try {
        // A section that was not asked for counts as met, so it cannot turn the exit status to 1.
        const bool uartMet = !uart || uartSection();
        if (!pty) return uartMet ? 0 : 1;
        std::printf("Whole recovery per model against the simulated receiver (pty).\n");
        std::printf("cpu: process CPU time, both threads (host and receiver), user + system;\n");
        std::printf("host: CPU time of the host's thread alone. us/B is per byte moved (written + read);\n");
        std::printf("user: the host thread's user time (our code) per byte; the rest is the kernel's pty;\n");
        std::printf("host %%: host us/B as a share of one byte's line time at 115200 bit/s.\n\n");
        std::printf("%5s %6s %8s %6s %9s %8s %8s %7s %7s %7s %7s %6s\n", "model", "result", "written", "read",
                    "wall ms", "cpu ms", "host ms", "wall", "cpu", "host", "user", "host %");
        std::printf("%5s %6s %8s %6s %9s %8s %8s %7s %7s %7s %7s %6s\n", "", "", "bytes", "bytes", "", "", "",
                    "us/B", "us/B", "us/B", "us/B", "line");
        bool allPassed = true;
        bool allMet = true;
        for (int model = 0; model < 4; ++model) {
            const Run r = recover(model);
            const double moved = static_cast<double>(r.written + r.read);
            // Milliseconds to microseconds, then per byte: 60 ms over 20000 bytes is 3 us/B, about
            // 3.5 % of a byte's line time.
            const double hostPerByte = moved > 0 ? r.hostCpuMs * 1e3 / moved : 0;
            std::printf("%5d %6s %8zu %6zu %9.1f %8.1f %8.1f %7.2f %7.2f %7.2f %7.2f %5.1f%%\n", model,
                        r.passed ? "ok" : "FAIL", r.written, r.read, r.wallMs, r.processCpuMs, r.hostCpuMs,
                        moved > 0 ? r.wallMs * 1e3 / moved : 0, moved > 0 ? r.processCpuMs * 1e3 / moved : 0,
                        hostPerByte, moved > 0 ? r.hostUserMs * 1e3 / moved : 0,
                        100.0 * hostPerByte / LineMicrosPerByte);
            allPassed = allPassed && r.passed;
            // Without the test on moved, a run that moved nothing would meet the goal with its 0
            // us/B.
            allMet = allMet && moved > 0 && hostPerByte <= GoalMicrosPerByte;
        }
        // The receiver's thread is test equipment; the goal is the host's.
        std::printf("\ngoal: at most %.1f us of host thread CPU per byte (%.1f %% of %.1f us, one byte at 115200 bit/s): %s\n",
                    GoalMicrosPerByte, 100.0 * GoalMicrosPerByte / LineMicrosPerByte, LineMicrosPerByte,
                    allMet ? "met" : "NOT met");
        // The CPU goal is only printed; the exit status follows the recoveries and the UART
        // section.
        return allPassed && uartMet ? 0 : 1;
    } catch (const std::exception& e) {
        // An exception ends the whole benchmark, so models not yet run get no row.
        std::fprintf(stderr, "recovery_bench: %s\n", e.what());
        return 1;
    }
}
