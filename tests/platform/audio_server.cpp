/*
 * Starts a private sound server (PulseAudio, or PipeWire with WirePlumber) in the server's own
 * folder, records what its null sink "heard" plays, runs the program under test with piped keys
 * and output, and measures the recorded sound. SoundServer writes its configuration files under
 * path(), spawns the server, waits for its sockets, then plays silence with aplay to prove that
 * ALSA's default device reaches it; failure_ and wrongPlugin_ say why not. MonitorRecorder takes
 * the server's clientEnvironment and recordCommand, and a reader thread turns the recorder's
 * output into 16-bit samples under mutex_. analyse and soundSeconds turn those samples into
 * timings. Every child is started through spawn, with the test's environment overlaid by
 * environmentWith.
 */
#include "audio_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/support/wav_builder.h"

// The process's own environment list, which environmentWith copies entries from.
extern char** environ;

namespace {

// The plugin that makes ALSA's default device a PulseAudio client.
const char* const kPulsePlugins[] = {
    "/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pulse.so",
    "/usr/lib/aarch64-linux-gnu/alsa-lib/libasound_module_pcm_pulse.so",
    "/usr/lib/alsa-lib/libasound_module_pcm_pulse.so",
};

// Tries each PATH directory for an executable file; without PATH it searches /usr/bin:/bin.
bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string directories = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t from = 0;
    // The <= lets an empty entry after a final ':' be tried. For "a:" the entries are "a" and "",
    // and "" gives "/program".
    while (from <= directories.size()) {
        std::size_t to = directories.find(':', from);
        if (to == std::string::npos) to = directories.size();
        if (access((directories.substr(from, to - from) + "/" + program).c_str(), X_OK) == 0) return true;
        from = to + 1;
    }
    return false;
}

// The test's environment with the given entries put over it.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // The name keeps its '=', so a change "HOME=..." replaces HOME but not HOMEDIR. An entry
        // without '=' gives an empty name, which prefixes every change.
        const std::string name = text.substr(0, text.find('=') + 1);
        const bool replaced = std::any_of(changes.begin(), changes.end(),
                                          [&](const std::string& c) { return c.rfind(name, 0) == 0; });
        if (!replaced) result.push_back(text);
    }
    // Changes go after the kept entries, so each named variable appears once, with the changed
    // value.
    result.insert(result.end(), changes.begin(), changes.end());
    return result;
}

// The pointers point into the strings themselves, so the vector must outlive the result and must
// not be resized. The closing nullptr ends the list, as execvpe requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Starts a program with the environment given; its standard input is /dev/null, its
// output goes to outputFd (or /dev/null when -1).
pid_t spawn(std::vector<std::string> arguments, std::vector<std::string> environment, int inputFd, int outputFd,
            const std::string& directory = "") {
    // Built in the parent before fork. The by-value arguments stay alive in the child until exec.
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);
    const pid_t child = fork();
    if (child == 0) {
        const int nothing = open("/dev/null", O_RDWR);
        // Standard input is inputFd when it is non-negative, else /dev/null.
        dup2(inputFd >= 0 ? inputFd : nothing, 0);
        dup2(outputFd >= 0 ? outputFd : nothing, 1);
        dup2(outputFd >= 0 ? outputFd : nothing, 2);
        // Closes the other inherited descriptors, such as other pipes' ends, so the child holds no
        // write end that would keep a reader here from seeing end of file.
        for (int fd = 3; fd < 256; ++fd) close(fd);
        // 126 marks a failed chdir and 127 a failed exec, so a caller can tell the two apart from
        // the exit status.
        if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return child;
}

// Polls every 5 ms without blocking. It returns true once the child is reaped with its status
// filled in, and false when the time runs out with the child still running.
bool waitExit(pid_t pid, double seconds, int* status) {
    const double until = steadySeconds() + seconds;
    while (steadySeconds() < until) {
        if (waitpid(pid, status, WNOHANG) == pid) return true;
        usleep(5000);
    }
    return false;
}

// Asks politely first, then SIGKILL after 5 s, with a blocking wait so no zombie stays behind.
void endProcess(pid_t pid) {
    if (pid <= 0) return;
    int status = 0;
    ::kill(pid, SIGTERM);
    if (!waitExit(pid, 5, &status)) {
        ::kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

}  // namespace

// Monotonic seconds; only differences between two calls mean anything.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// --- The server ------------------------------------------------------------------------

const char* routeName(Route route) {
    switch (route) {
        case Route::PulseAudio: return "PulseAudio";
        case Route::PipeWireAlsa: return "PipeWireAlsa";
        case Route::PipeWirePulse: return "PipeWirePulse";
    }
    // Reached only for a value outside the three named routes.
    return "?";
}

// Returns the exit code, or -1 when the pipe fails, the time limit passes (the child is then
// killed) or the child dies by a signal. Standard output and error both go into output.
int runCommand(const std::vector<std::string>& command, const std::vector<std::string>& environment,
               double limitSeconds, std::string* output, const std::string& directory) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = spawn(command, environmentWith(environment), -1, fds[1], directory);
    // The parent keeps only the read end, so the pipe shows end of file once the child and its
    // copies are gone.
    close(fds[1]);
    // Non-blocking, so a quiet child does not stall the time limit check.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string text;
    int status = 0;
    bool ended = false;
    const double until = steadySeconds() + limitSeconds;
    while (!ended && steadySeconds() < until) {
        // Checking for the end before reading means one more drain runs after the child exits,
        // which catches what it wrote just before it ended.
        ended = waitpid(pid, &status, WNOHANG) == pid;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        if (!ended) usleep(5000);
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(fds[0]);
    if (output != nullptr) *output = text;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

SoundServer::SoundServer(Route route) : route_(route) {
    // runtime, home and config are private (0700) folders that the servers and clients are pointed
    // at.
    for (const char* sub : {"runtime", "home", "config"}) mkdir(path(sub).c_str(), 0700);
    if (route_ == Route::PulseAudio) {
        startPulseAudio();
    } else {
        startPipeWire();
    }
    // The plugin check runs only on a started server, and an empty failure_ afterwards means the
    // server is ready.
    if (failure_.empty()) checkPlugin();
}

void SoundServer::startPulseAudio() {
    if (!onPath("pulseaudio") || !onPath("parec")) {
        failure_ = "pulseaudio or parec is not installed (scripts/install-deps.sh installs them)";
        return;
    }
    // One readable copy in any of the known places is enough.
    if (std::none_of(std::begin(kPulsePlugins), std::end(kPulsePlugins),
                     [](const char* p) { return access(p, R_OK) == 0; })) {
        failure_ = "ALSA's pulse plugin (libasound2-plugins) is not installed";
        return;
    }
    const std::string socket = path("runtime/native");
    // No default script: only a null sink, made the default, and an anonymous socket.
    writeFile(path("server.pa"), "load-module module-null-sink sink_name=heard rate=48000\n"
                                 "set-default-sink heard\n"
                                 "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                                     socket + "\n");
    // Clients get HOME set to this folder (clientEnvironment), so ALSA's default pcm and ctl
    // become the pulse plugin on this server's socket.
    writeFile(path("home/.asoundrc"), "pcm.!default { type pulse server \"unix:" + socket +
                                          "\" }\nctl.!default { type pulse server \"unix:" + socket + "\" }\n");
    // The server's output goes here and is quoted in any start failure.
    const int log = open(path("server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Desktop servers run with real-time priority where they can get it; so does this one.
    pid_ = spawn({"pulseaudio", "-n", "-F", path("server.pa"), "--daemonize=no", "--exit-idle-time=-1",
                  "--use-pid-file=no", "--realtime=yes", "--high-priority=yes", "--log-target=stderr"},
                 environmentWith({"HOME=" + path("home"), "XDG_RUNTIME_DIR=" + path("runtime"),
                                  "PULSE_RUNTIME_PATH=" + path("runtime"), "XDG_CONFIG_HOME=" + path("config")}),
                 -1, log);
    close(log);
    // Polls every 20 ms for up to 15 s. A server that exits fails with its log, and the socket
    // file appearing counts as ready.
    const double until = steadySeconds() + 15;
    while (steadySeconds() < until) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            failure_ = "pulseaudio ended at start: " + readFile(path("server.log"));
            return;
        }
        if (access(socket.c_str(), F_OK) == 0) return;
        usleep(20000);
    }
    failure_ = "pulseaudio did not open its socket within 15 s: " + readFile(path("server.log"));
}

namespace {

// PipeWire's ALSA plugin: where install-deps.sh unpacked it, or installed.
std::string findPipeWirePlugin() {
    namespace fs = std::filesystem;
    // Search order: KLARON_PIPEWIRE_ALSA when set and non-empty, then kPipeWireAlsaFolder, then
    // /usr/lib. The first directory holding the plugin wins.
    std::vector<std::string> places;
    if (const char* chosen = std::getenv("KLARON_PIPEWIRE_ALSA"); chosen != nullptr && chosen[0] != 0) {
        places.emplace_back(chosen);
    }
    places.emplace_back(kPipeWireAlsaFolder);
    places.emplace_back("/usr/lib");
    for (const std::string& place : places) {
        std::error_code error;
        // An error ends the walk of that place quietly and the next one is tried. Unreadable
        // subfolders are skipped.
        fs::recursive_directory_iterator it(place, fs::directory_options::skip_permission_denied, error), end;
        for (; !error && it != end; it.increment(error)) {
            if (it->path().filename() == "libasound_module_pcm_pipewire.so") return it->path().parent_path();
        }
    }
    // Empty means not found. Only the PipeWireAlsa route treats that as failure.
    return "";
}

// The server's own configuration: real-time priority where it can be had (as desktops
// run it), driven by the Dummy driver (the Freewheel one for exports), one null sink, no
// D-Bus, the pulse protocol in the same process.
const char* const kPipeWireConf = R"(context.properties = {
    core.daemon = true
    core.name = pipewire-0
    support.dbus = false
    default.clock.rate = 48000
    default.clock.allowed-rates = [ 48000 ]
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt
      args = { nice.level = -11 rt.prio = 88 rt.time.soft = -1 rt.time.hard = -1 }
      flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-access }
    { name = libpipewire-module-profiler }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
    { name = libpipewire-module-protocol-pulse
      args = { server.address = [ "unix:native" ] } }
]
context.objects = [
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Dummy-Driver
               node.group = pipewire.dummy priority.driver = 20000 } }
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Freewheel-Driver
               priority.driver = 19000 node.group = pipewire.freewheel node.freewheel = true } }
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = heard media.class = Audio/Sink
               audio.position = [ MONO ] } }
]
)";

// WirePlumber 0.4 exits at start without a session bus unless its flatpak portal is off;
// no cards or cameras to look for either. Named to run before 90-enable-all.lua.
const char* const kWirePlumberConf = R"(default_access.properties["enable-flatpak-portal"] = false
alsa_monitor.enabled = false
libcamera_monitor.enabled = false
v4l2_monitor.enabled = false
)";

}  // namespace

// The pulse socket is made by the server's own protocol-pulse module, so the PipeWirePulse route
// needs no separate pulse daemon.
void SoundServer::startPipeWire() {
    // All three programs are required on both PipeWire routes.
    for (const char* program : {"pipewire", "wireplumber", "pw-record"}) {
        if (!onPath(program)) {
            failure_ = std::string(program) + " is not installed (scripts/install-deps.sh --test installs it)";
            return;
        }
    }
    const std::string plugins = findPipeWirePlugin();
    if (route_ == Route::PipeWireAlsa && plugins.empty()) {
        failure_ = std::string("PipeWire's ALSA plugin was not found in ") + kPipeWireAlsaFolder +
                   " (scripts/install-deps.sh --test unpacks pipewire-alsa there)";
        return;
    }
    // PipeWirePulse reaches the server through ALSA's pulse plugin, so it needs that plugin
    // instead.
    if (route_ == Route::PipeWirePulse && std::none_of(std::begin(kPulsePlugins), std::end(kPulsePlugins),
                                                       [](const char* p) { return access(p, R_OK) == 0; })) {
        failure_ = "ALSA's pulse plugin (libasound2-plugins) is not installed";
        return;
    }
    // Read by WirePlumber through XDG_CONFIG_HOME, which serverEnvironment points at the config
    // folder.
    mkdir(path("config/wireplumber").c_str(), 0700);
    mkdir(path("config/wireplumber/main.lua.d").c_str(), 0700);
    writeFile(path("config/wireplumber/main.lua.d/51-headless.lua"), kWirePlumberConf);
    writeFile(path("pipewire.conf"), kPipeWireConf);
    const std::string pulseSocket = path("runtime/pulse/native");
    writeFile(path("home/.asoundrc"), "pcm.!default { type pulse server \"unix:" + pulseSocket +
                                          "\" }\nctl.!default { type pulse server \"unix:" + pulseSocket + "\" }\n");
    if (!plugins.empty()) {
        // An .asoundrc is not enough while a pulse server answers: the pulse hook of the
        // system's conf.d wins. So ALSA reads a copy of its alsa.conf whose first hooks
        // load only this file.
        writeFile(path("asound-pipewire.conf"),
                  "pcm_type.pipewire { lib \"" + plugins + "/libasound_module_pcm_pipewire.so\" }\n"
                  "ctl_type.pipewire { lib \"" + plugins + "/libasound_module_ctl_pipewire.so\" }\n"
                  "pcm.!default { type pipewire }\nctl.!default { type pipewire }\n");
        // Copies the system alsa.conf and swaps only its hooks, so everything else it defines
        // stays the same.
        std::string alsa = readFile("/usr/share/alsa/alsa.conf");
        const std::size_t from = alsa.find("@hooks [");
        const std::size_t to = alsa.find("\n]\n", from);
        if (from == std::string::npos || to == std::string::npos) {
            failure_ = "/usr/share/alsa/alsa.conf has no @hooks block to replace";
            return;
        }
        // The +3 covers the closing "\n]\n", so the whole old block, bracket included, is replaced
        // by one hook that loads asound-pipewire.conf.
        alsa.replace(from, to + 3 - from, "@hooks [\n\t{\n\t\tfunc load\n\t\tfiles [ \"" +
                                              path("asound-pipewire.conf") + "\" ]\n\t\terrors false\n\t}\n]\n");
        writeFile(path("alsa.conf"), alsa);
    }
    // The server and the session manager share this environment, so both find the same runtime and
    // config folders.
    const std::vector<std::string> serverEnvironment = environmentWith(
        {"HOME=" + path("home"), "XDG_RUNTIME_DIR=" + path("runtime"), "PIPEWIRE_RUNTIME_DIR=" + path("runtime"),
         "XDG_CONFIG_HOME=" + path("config")});
    int log = open(path("server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_ = spawn({"pipewire", "-c", path("pipewire.conf")}, serverEnvironment, -1, log);
    close(log);
    const double until = steadySeconds() + 15;
    // Waits for both the native socket and the pulse socket, for up to 15 s, polling every 20 ms.
    while (steadySeconds() < until && (access(path("runtime/pipewire-0").c_str(), F_OK) != 0 ||
                                       access(pulseSocket.c_str(), F_OK) != 0)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            failure_ = "pipewire ended at start: " + readFile(path("server.log"));
            return;
        }
        usleep(20000);
    }
    // After the wait, success is judged by the pulse socket, which every route's clients use.
    if (access(pulseSocket.c_str(), F_OK) != 0) {
        failure_ = "pipewire did not open its sockets within 15 s: " + readFile(path("server.log"));
        return;
    }
    // Without a session manager nothing links a stream to the sink.
    log = open(path("session.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Started without waiting. checkPlugin notices if it exits, through sessionPid_.
    sessionPid_ = spawn({"wireplumber"}, serverEnvironment, -1, log);
    close(log);
}

// A short play of silence through ALSA's default device, with aplay -v: it ends once the
// session manager has linked the stream, and names the plugin.
void SoundServer::checkPlugin() {
    writeFile(path("silence.wav"), Wav::file(std::string(800, '\x80')));  // 0.1 s
    std::string said;
    const double until = steadySeconds() + 20;
    int status = -1;
    // aplay is tried again every 0.2 s for up to 20 s in all, each try limited to 10 s, because
    // playback only finishes once WirePlumber has linked the stream.
    while (steadySeconds() < until) {
        status = runCommand({"aplay", "-v", path("silence.wav")}, clientEnvironment(), 10, &said);
        if (status == 0) break;
        // A session manager that has died will never link the stream, so the retrying stops here
        // with its log.
        if (sessionPid_ > 0 && waitpid(sessionPid_, nullptr, WNOHANG) == sessionPid_) {
            sessionPid_ = -1;
            failure_ = "wireplumber ended at start: " + readFile(path("session.log"));
            return;
        }
        usleep(200000);
    }
    if (status != 0) {
        failure_ = "aplay could not play through the server: " + said + readFile(path("session.log"));
        return;
    }
    // A server that works through the wrong plugin is kept apart in wrongPlugin_ rather than
    // failure_, so the caller decides what to do with it.
    const char* expected = route_ == Route::PipeWireAlsa ? "PipeWire PCM I/O Plugin" : "PulseAudio PCM I/O Plugin";
    if (said.find(expected) == std::string::npos) {
        wrongPlugin_ = std::string("ALSA's default device is not the ") + expected + "; aplay -v said: " + said;
    }
}

// The server is resumed first, because a stopped process does not act on SIGTERM until it is
// continued. The session manager is ended before the server it talks to.
SoundServer::~SoundServer() {
    freeze(false);
    endProcess(sessionPid_);
    endProcess(pid_);
}

// Stops or resumes only the server, not the session manager.
void SoundServer::freeze(bool frozen) {
    if (pid_ > 0) ::kill(pid_, frozen ? SIGSTOP : SIGCONT);
}

void SoundServer::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    // Cleared so that the destructor, freeze and a second kill leave the reaped pid alone.
    pid_ = -1;
}

std::vector<std::string> SoundServer::clientEnvironment() const {
    switch (route_) {
        case Route::PulseAudio:
            return {"HOME=" + path("home"), "PULSE_SERVER=unix:" + path("runtime/native"),
                    "XDG_RUNTIME_DIR=" + path("runtime")};
        case Route::PipeWirePulse:
            return {"HOME=" + path("home"), "PULSE_SERVER=unix:" + path("runtime/pulse/native"),
                    "XDG_RUNTIME_DIR=" + path("runtime"), "PIPEWIRE_RUNTIME_DIR=" + path("runtime")};
        // HOME is the config folder, which has no .asoundrc, so the pulse default from
        // home/.asoundrc is not read. ALSA_CONFIG_PATH then selects the rewritten alsa.conf that
        // loads the pipewire plugin.
        case Route::PipeWireAlsa:
            return {"HOME=" + path("config"), "ALSA_CONFIG_PATH=" + path("alsa.conf"),
                    "XDG_RUNTIME_DIR=" + path("runtime"), "PIPEWIRE_RUNTIME_DIR=" + path("runtime"),
                    "PULSE_SERVER=unix:" + path("runtime/pulse/native")};
    }
    // Reached only for a value outside the three named routes.
    return {};
}

std::vector<std::string> SoundServer::recordCommand(int rate) const {
    // Both commands write raw signed 16-bit mono to standard output at the rate asked, which is
    // the format readAll expects.
    if (route_ == Route::PulseAudio) {
        return {"parec", "-d", "heard.monitor", "--raw", "--format=s16le", "--channels=1",
                "--rate=" + std::to_string(rate), "--latency-msec=10"};
    }
    // With real-time priority where it can be had (client-rt.conf loads PipeWire's rt
    // module): on a busy machine a recorder without it misses whole quanta of what was
    // played, and the recording comes out short without a gap.
    return {"env", "PIPEWIRE_CONFIG_NAME=client-rt.conf", "pw-record", "--target", "heard", "-P", "{ stream.capture.sink = true }", "--rate", std::to_string(rate),
            "--channels", "1", "--format", "s16", "--latency", "10ms", "-"};
}

// --- The recorder ----------------------------------------------------------------------

MonitorRecorder::MonitorRecorder(const SoundServer& server, int rate)
    : environment_(server.clientEnvironment()), command_(server.recordCommand(rate)), rate_(rate) {}

// stop is idempotent, so an explicit stop before destruction is harmless.
MonitorRecorder::~MonitorRecorder() { stop(); }

// Returns false with failure_ set when the pipe cannot be made or no sound arrives in 20 s.
bool MonitorRecorder::start() {
    int fds[2];
    if (pipe(fds) != 0) {
        failure_ = "pipe";
        return false;
    }
    pid_ = spawn(command_, environmentWith(environment_), -1, fds[1]);
    close(fds[1]);
    pipe_ = fds[0];
    // The thread holds this, so the recorder must not be moved or destroyed before stop joins the
    // thread.
    reader_ = std::thread([this] { readAll(); });
    // The monitor gives silence from the start; once it flows, the recorder is ready.
    const double until = steadySeconds() + 20;
    while (steadySeconds() < until) {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            // Ready after more than a fifth of a second of samples. At 48000 Hz that is over 9600
            // samples.
            if (samples_.size() > static_cast<std::size_t>(rate_ / 5)) return true;
        }
        usleep(10000);
    }
    failure_ = command_[0] + " recorded nothing from the null sink within 20 s";
    return false;
}

// Runs until the pipe shows end of file or an error, which stop brings about by ending the
// recorder.
void MonitorRecorder::readAll() {
    std::vector<char> buffer(4096);
    std::size_t pending = 0;  // an odd byte left from the last read
    for (;;) {
        // A byte left over from the last read sits at buffer[0], so the new data goes after it.
        const ssize_t n = read(pipe_, buffer.data() + pending, buffer.size() - pending);
        if (n <= 0) return;
        const double now = steadySeconds();
        const std::size_t bytes = pending + static_cast<std::size_t>(n);
        const std::lock_guard<std::mutex> hold(mutex_);
        for (std::size_t i = 0; i + 1 < bytes; i += 2) {
            std::int16_t value;
            std::memcpy(&value, buffer.data() + i, 2);
            samples_.push_back(value);
        }
        // Example: pending 0 and n 4095 give 2047 samples, and byte 4094 is moved to buffer[0] to
        // pair with the next read's first byte.
        pending = bytes % 2;
        if (pending != 0) buffer[0] = buffer[bytes - 1];
        // Every sample was heard no later than it arrived: the earliest such bound holds.
        firstSample_ = std::min(firstSample_, now - static_cast<double>(samples_.size()) / rate_);
    }
}

// Returns once the last loud sample (above 6% of full scale, about 1966) lies at least seconds *
// rate samples from the end, or when the limit passes. If no sample is loud, it returns once that
// many samples have been recorded.
void MonitorRecorder::waitForQuiet(double seconds, double limitSeconds) {
    const double until = steadySeconds() + limitSeconds;
    const auto quietFor = static_cast<std::size_t>(seconds * rate_);
    while (steadySeconds() < until) {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            const auto last = std::find_if(samples_.rbegin(), samples_.rend(),
                                           [](std::int16_t v) { return std::abs(static_cast<int>(v)) > 0.06 * 32768; });
            // The reverse distance counts the quiet samples after the last loud one. Example: 0.5
            // s at 48000 Hz needs 24000 of them.
            if (static_cast<std::size_t>(last - samples_.rbegin()) >= quietFor) return;
        }
        usleep(10000);
    }
}

// SIGINT lets the recorder finish its output, and SIGKILL follows after 5 s. The reader is joined
// only after the child is gone, since it blocks in read until the write end closes.
void MonitorRecorder::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGINT);
        int status = 0;
        if (!waitExit(pid_, 5, &status)) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    if (pipe_ >= 0) close(pipe_);
    pipe_ = -1;
}

std::vector<std::int16_t> MonitorRecorder::samples() {
    const std::lock_guard<std::mutex> hold(mutex_);
    // Returns a copy under the lock, so the reader thread can keep appending.
    return samples_;
}

double MonitorRecorder::timeOfFirstSample() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return firstSample_;
}

// --- The program -----------------------------------------------------------------------

KlaronProcess::KlaronProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                             const std::string& directory) {
    // One pipe feeds standard input (the keys), and the other collects standard output and error.
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    std::vector<std::string> argv{KLARON_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_ = spawn(argv, environmentWith(environment), in[0], out[1], directory);
    close(in[0]);
    close(out[1]);
    keys_ = in[1];
    out_ = out[0];
    // Non-blocking, so wait can drain the output while it polls for the exit.
    fcntl(out_, F_SETFL, O_NONBLOCK);
    // Ignored so that pressing a key after the program has exited makes write fail instead of
    // ending the test process.
    signal(SIGPIPE, SIG_IGN);
}

KlaronProcess::~KlaronProcess() {
    if (pid_ > 0) wait(10);
}

void KlaronProcess::sendSignal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
}

// The time is taken before the write, which makes it an upper bound on when the key was sent.
double KlaronProcess::press(char key) {
    const double at = steadySeconds();
    [[maybe_unused]] ssize_t ignored = write(keys_, &key, 1);
    return at;
}

// Closing the key pipe first gives the program end of file on its standard input. Output keeps
// being appended to output until the program ends.
int KlaronProcess::wait(double limitSeconds) {
    if (keys_ >= 0) close(keys_);
    keys_ = -1;
    int status = 0;
    const double until = steadySeconds() + limitSeconds;
    bool ended = false;
    while (!ended && steadySeconds() < until) {
        ended = waitpid(pid_, &status, WNOHANG) == pid_;
        char buffer[4096];
        ssize_t n;
        while ((n = read(out_, buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
        if (!ended) usleep(5000);
    }
    if (!ended) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    close(out_);
    out_ = -1;
    // endSignal is the killing signal, or 0 for a normal exit or a timeout. The return value is -1
    // in those signal and timeout cases.
    endSignal = ended && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// --- What was heard --------------------------------------------------------------------

namespace {
// Converts a count of 5 ms windows to seconds.
double windowSeconds(std::size_t windows) { return static_cast<double>(windows) * 0.005; }
}  // namespace

// At 48000 Hz a window is 240 samples and an envelope piece is 2400. A tail shorter than a window
// is ignored.
Heard analyse(const std::vector<std::int16_t>& samples, int rate) {
    constexpr double kLoud = 0.06;  // of full scale: well above the resampler's noise
    const std::size_t window = static_cast<std::size_t>(rate) / 200;  // 5 ms
    std::vector<bool> loud;
    for (std::size_t i = 0; i + window <= samples.size(); i += window) {
        int peak = 0;
        for (std::size_t j = i; j < i + window; ++j) peak = std::max(peak, std::abs(static_cast<int>(samples[j])));
        loud.push_back(peak > kLoud * 32768);
    }
    Heard heard;
    const auto first = std::find(loud.begin(), loud.end(), true);
    if (first == loud.end()) return heard;
    // base() is one past the last loud window, so end is that window's end. Example: loud
    // F,T,T,F,T gives from 1, to 5, start 0.005 and end 0.025.
    const auto last = std::find(loud.rbegin(), loud.rend(), true).base();
    const std::size_t from = static_cast<std::size_t>(first - loud.begin());
    const std::size_t to = static_cast<std::size_t>(last - loud.begin());
    heard.start = windowSeconds(from);
    heard.end = windowSeconds(to);
    std::size_t quiet = 0;
    for (std::size_t w = from; w < to; ++w) {
        if (loud[w]) {
            heard.loud += 0.005;
            quiet = 0;
            continue;
        }
        ++quiet;
        heard.longestGap = std::max(heard.longestGap, windowSeconds(quiet));
        // A gap is recorded when a run of quiet windows longer than 20 ms (five or more windows)
        // ends, as its start and end times.
        if (windowSeconds(quiet) > 0.020 && (w + 1 == to || loud[w + 1])) {
            heard.gaps.emplace_back(windowSeconds(w + 1 - quiet), windowSeconds(w + 1));
        }
    }
    const std::size_t piece = static_cast<std::size_t>(rate) / 20;  // 50 ms
    // The 50 ms peaks run from the first loud window to the end of the last one. A final piece
    // shorter than 50 ms is dropped.
    for (std::size_t i = from * window; i + piece <= to * window; i += piece) {
        int peak = 0;
        for (std::size_t j = i; j < i + piece; ++j) peak = std::max(peak, std::abs(static_cast<int>(samples[j])));
        heard.envelope.push_back(peak / 32768.0);
    }
    return heard;
}

namespace {
// The same 6% of full scale that analyse calls loud.
constexpr double kLoudShare = 0.06;
}  // namespace

// Seconds from the first loud sample to the last, inclusive. Example: at 8000 Hz with loud samples
// at 100 and 899, the result is 800 / 8000 = 0.1 s.
double soundSeconds(const std::vector<std::int16_t>& samples, int rate) {
    const auto loud = [](std::int16_t v) { return std::abs(static_cast<int>(v)) > kLoudShare * 32768; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end()) return 0;
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    return static_cast<double>(last.base() - first) / rate;
}

// For unsigned 8-bit sound centred on 128. Loud means a distance from 128 of more than 7.68, so at
// least 8.
double soundSeconds(const std::string& unsignedSamples, double rate) {
    const auto loud = [](char v) { return std::abs(static_cast<std::uint8_t>(v) - 128) > kLoudShare * 128; };
    const auto first = std::find_if(unsignedSamples.begin(), unsignedSamples.end(), loud);
    if (first == unsignedSamples.end()) return 0;
    const auto last = std::find_if(unsignedSamples.rbegin(), unsignedSamples.rend(), loud);
    return static_cast<double>(last.base() - first) / rate;
}
