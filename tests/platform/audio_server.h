// A real desktop sound server for the tests, started by the test as its own user and
// stopped at its end: Debian's pulseaudio with a null sink as default sink, an anonymous
// socket in a temporary directory and no default script, reached by the program through
// ALSA's default device (the pulse plugin of libasound2-plugins). What is heard is the
// sink's monitor, recorded with parec.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

class PulseServer {
public:
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Empty when the server runs; else why it could not be started (the test skips).
    const std::string& failure() const { return failure_; }
    // What a client needs: HOME (whose .asoundrc sends ALSA's default to the server),
    // PULSE_SERVER and the runtime directory.
    std::vector<std::string> clientEnvironment() const;
    // Ends the server at once, as a sound device that goes away.
    void kill();
    // Stops the server (SIGSTOP) or lets it go on, as a server that hangs and recovers.
    void freeze(bool frozen);
    std::string path(const std::string& name) const { return dir_ / name; }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::string failure_;
};

// Records the server's default sink monitor, mono, 16-bit, at the given rate, noting
// when each piece arrived so that a sample's index gives the moment it was heard.
class MonitorRecorder {
public:
    MonitorRecorder(const PulseServer& server, int rate);
    ~MonitorRecorder();
    // Waits until sound flows from the monitor; false (and why in failure()) if it never does.
    bool start();
    void stop();
    const std::string& failure() const { return failure_; }
    // What was recorded so far; in seconds on the steady clock, when its sample 0 was heard.
    std::vector<std::int16_t> samples();
    double timeOfFirstSample();
    int rate() const { return rate_; }

private:
    void readAll();
    std::vector<std::string> environment_;
    int rate_;
    pid_t pid_ = -1;
    int pipe_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::int16_t> samples_;
    double firstSample_ = 1e300;  // the earliest arrival less the recorded duration
    std::string failure_;
};

// Seconds on the steady clock.
double steadySeconds();

// The program run with its standard input a pipe the test types into at moments it notes.
class KlaronProcess {
public:
    KlaronProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                  const std::string& directory);
    ~KlaronProcess();
    // Sends one key; answers the steady-clock second it was sent.
    double press(char key);
    // Ends standard input and waits for the exit; the exit status, or -1 on a signal or
    // when it has not ended within limitSeconds (it is then killed).
    int wait(double limitSeconds);
    // Sends the program a signal.
    void sendSignal(int number);
    // Standard output and error so far (after wait(): all of it).
    std::string output;
    // The signal that ended it, after wait(); 0 when it exited or did not end.
    int endSignal = 0;

private:
    pid_t pid_ = -1;
    int keys_ = -1;
    int out_ = -1;
};

// What a recording holds: where the sound is, and where it falls silent inside.
struct Heard {
    double start = -1;   // seconds from the recording's start of the first and last loud
    double end = -1;     // moments (5 ms windows)
    double loud = 0;     // seconds of loud windows in all
    double longestGap = 0;
    std::vector<std::pair<double, double>> gaps;  // silences inside the sound, over 20 ms
    std::vector<double> envelope;                 // peak of each 50 ms from the start, 0..1
};
Heard analyse(const std::vector<std::int16_t>& samples, int rate);
