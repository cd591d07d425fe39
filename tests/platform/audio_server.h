// A real desktop sound server for the tests, started by the test as its own user and
// stopped at its end, with a null sink as the default sink, everything in a temporary
// directory, reached by the program through ALSA's default device. Three ways in, as
// desktops have them:
//   - PulseAudio: Debian's pulseaudio, no default script, an anonymous socket; ALSA's
//     default is the pulse plugin (libasound2-plugins). Heard on the sink's monitor with
//     parec, which misses up to a client's buffer at a stream's start (the server
//     rewinds): lengths are not exact there.
//   - PipeWireAlsa: PipeWire with WirePlumber, ALSA's default its own plugin
//     (pipewire-alsa, unpacked by scripts/install-deps.sh --test).
//   - PipeWirePulse: the same server's pulse protocol, ALSA's default the pulse plugin
//     (a desktop with pipewire-pulse but not pipewire-alsa).
// PipeWire is heard with pw-record on the sink; it never rewinds, so the recording is
// what was played, to the sample.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

enum class Route : std::uint8_t { PulseAudio, PipeWireAlsa, PipeWirePulse };
const char* routeName(Route route);

class SoundServer {
public:
    explicit SoundServer(Route route = Route::PulseAudio);
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    Route route() const { return route_; }
    // Empty when the server runs; else why it could not be started (the test skips).
    const std::string& failure() const { return failure_; }
    // Empty unless ALSA's default device is not the plugin the route means (the test fails).
    const std::string& wrongPlugin() const { return wrongPlugin_; }
    // What a client needs: HOME (whose .asoundrc sends ALSA's default to the server, for
    // the pulse plugin), ALSA_CONFIG_PATH (for PipeWire's plugin), the runtime directory.
    std::vector<std::string> clientEnvironment() const;
    // The recorder's command line: the default sink, mono, 16-bit, at the given rate, raw
    // on standard output.
    std::vector<std::string> recordCommand(int rate) const;
    // Whether a recording holds all that was played (PipeWire), so lengths can be judged.
    bool exactRecording() const { return route_ != Route::PulseAudio; }
    // Ends the server at once, as a sound device that goes away.
    void kill();
    // Stops the server (SIGSTOP) or lets it go on, as a server that hangs and recovers.
    void freeze(bool frozen);
    std::string path(const std::string& name) const { return dir_ / name; }

private:
    void startPulseAudio();
    void startPipeWire();
    void checkPlugin();
    Route route_;
    TempDir dir_;
    pid_t pid_ = -1;
    pid_t sessionPid_ = -1;  // PipeWire's session manager
    std::string failure_;
    std::string wrongPlugin_;
};
using PulseServer = SoundServer;

// Where scripts/install-deps.sh --test unpacks pipewire-alsa (not installable beside
// pulseaudio); KLARON_PIPEWIRE_ALSA names another folder.
constexpr const char* kPipeWireAlsaFolder = "/usr/local/lib/klaron-tests/pipewire-alsa";

// Records what the server's default sink plays, mono, 16-bit, at the given rate, noting
// when each piece arrived so that a sample's index gives the moment it was heard.
class MonitorRecorder {
public:
    MonitorRecorder(const SoundServer& server, int rate);
    ~MonitorRecorder();
    // Waits until sound flows from the monitor; false (and why in failure()) if it never does.
    bool start();
    void stop();
    // Waits until the recording ends in `seconds` of quiet after its sound, up to
    // limitSeconds: a recorder on a busy machine runs behind what is played.
    void waitForQuiet(double seconds, double limitSeconds);
    const std::string& failure() const { return failure_; }
    // What was recorded so far; in seconds on the steady clock, when its sample 0 was heard.
    std::vector<std::int16_t> samples();
    double timeOfFirstSample();
    int rate() const { return rate_; }

private:
    void readAll();
    std::vector<std::string> environment_;
    std::vector<std::string> command_;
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

// Seconds from the first to the last sample louder than 6% of full scale, to the sample:
// the length of the sound that was heard (or, for 8-bit unsigned samples, of a file's).
double soundSeconds(const std::vector<std::int16_t>& samples, int rate);
double soundSeconds(const std::string& unsignedSamples, double rate);

// Runs a command with the environment put over the test's, up to limitSeconds; its exit
// status (-1 when it did not end in time and was killed), its output in *output.
int runCommand(const std::vector<std::string>& command, const std::vector<std::string>& environment,
               double limitSeconds, std::string* output = nullptr, const std::string& directory = "");
