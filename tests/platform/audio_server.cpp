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

extern char** environ;

namespace {

// The plugin that makes ALSA's default device a PulseAudio client.
const char* const kPulsePlugins[] = {
    "/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pulse.so",
    "/usr/lib/aarch64-linux-gnu/alsa-lib/libasound_module_pcm_pulse.so",
    "/usr/lib/alsa-lib/libasound_module_pcm_pulse.so",
};

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string directories = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t from = 0;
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
        const std::string name = text.substr(0, text.find('=') + 1);
        const bool replaced = std::any_of(changes.begin(), changes.end(),
                                          [&](const std::string& c) { return c.rfind(name, 0) == 0; });
        if (!replaced) result.push_back(text);
    }
    result.insert(result.end(), changes.begin(), changes.end());
    return result;
}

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
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);
    const pid_t child = fork();
    if (child == 0) {
        const int nothing = open("/dev/null", O_RDWR);
        dup2(inputFd >= 0 ? inputFd : nothing, 0);
        dup2(outputFd >= 0 ? outputFd : nothing, 1);
        dup2(outputFd >= 0 ? outputFd : nothing, 2);
        for (int fd = 3; fd < 256; ++fd) close(fd);
        if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return child;
}

bool waitExit(pid_t pid, double seconds, int* status) {
    const double until = steadySeconds() + seconds;
    while (steadySeconds() < until) {
        if (waitpid(pid, status, WNOHANG) == pid) return true;
        usleep(5000);
    }
    return false;
}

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

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// --- The server ------------------------------------------------------------------------

PulseServer::PulseServer() {
    if (!onPath("pulseaudio") || !onPath("parec")) {
        failure_ = "pulseaudio or parec is not installed (scripts/install-deps.sh installs them)";
        return;
    }
    if (std::none_of(std::begin(kPulsePlugins), std::end(kPulsePlugins),
                     [](const char* p) { return access(p, R_OK) == 0; })) {
        failure_ = "ALSA's pulse plugin (libasound2-plugins) is not installed";
        return;
    }
    for (const char* sub : {"runtime", "home", "config"}) mkdir(path(sub).c_str(), 0700);
    const std::string socket = path("runtime/native");
    // No default script: only a null sink, made the default, and an anonymous socket.
    writeFile(path("server.pa"), "load-module module-null-sink sink_name=heard rate=48000\n"
                                 "set-default-sink heard\n"
                                 "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                                     socket + "\n");
    writeFile(path("home/.asoundrc"), "pcm.!default { type pulse server \"unix:" + socket +
                                          "\" }\nctl.!default { type pulse server \"unix:" + socket + "\" }\n");
    const int log = open(path("server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Desktop servers run with real-time priority where they can get it; so does this one.
    pid_ = spawn({"pulseaudio", "-n", "-F", path("server.pa"), "--daemonize=no", "--exit-idle-time=-1",
                  "--use-pid-file=no", "--realtime=yes", "--high-priority=yes", "--log-target=stderr"},
                 environmentWith({"HOME=" + path("home"), "XDG_RUNTIME_DIR=" + path("runtime"),
                                  "PULSE_RUNTIME_PATH=" + path("runtime"), "XDG_CONFIG_HOME=" + path("config")}),
                 -1, log);
    close(log);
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

PulseServer::~PulseServer() {
    freeze(false);
    endProcess(pid_);
}

void PulseServer::freeze(bool frozen) {
    if (pid_ > 0) ::kill(pid_, frozen ? SIGSTOP : SIGCONT);
}

void PulseServer::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::vector<std::string> PulseServer::clientEnvironment() const {
    return {"HOME=" + path("home"), "PULSE_SERVER=unix:" + path("runtime/native"),
            "XDG_RUNTIME_DIR=" + path("runtime")};
}

// --- The recorder ----------------------------------------------------------------------

MonitorRecorder::MonitorRecorder(const PulseServer& server, int rate)
    : environment_(server.clientEnvironment()), rate_(rate) {}

MonitorRecorder::~MonitorRecorder() { stop(); }

bool MonitorRecorder::start() {
    int fds[2];
    if (pipe(fds) != 0) {
        failure_ = "pipe";
        return false;
    }
    pid_ = spawn({"parec", "-d", "heard.monitor", "--raw", "--format=s16le", "--channels=1",
                  "--rate=" + std::to_string(rate_), "--latency-msec=10"},
                 environmentWith(environment_), -1, fds[1]);
    close(fds[1]);
    pipe_ = fds[0];
    reader_ = std::thread([this] { readAll(); });
    // The monitor gives silence from the start; once it flows, the recorder is ready.
    const double until = steadySeconds() + 20;
    while (steadySeconds() < until) {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            if (samples_.size() > static_cast<std::size_t>(rate_ / 5)) return true;
        }
        usleep(10000);
    }
    failure_ = "parec recorded nothing from the null sink's monitor within 20 s";
    return false;
}

void MonitorRecorder::readAll() {
    std::vector<char> buffer(4096);
    std::size_t pending = 0;  // an odd byte left from the last read
    for (;;) {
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
        pending = bytes % 2;
        if (pending != 0) buffer[0] = buffer[bytes - 1];
        // Every sample was heard no later than it arrived: the earliest such bound holds.
        firstSample_ = std::min(firstSample_, now - static_cast<double>(samples_.size()) / rate_);
    }
}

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
    return samples_;
}

double MonitorRecorder::timeOfFirstSample() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return firstSample_;
}

// --- The program -----------------------------------------------------------------------

KlaronProcess::KlaronProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                             const std::string& directory) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    std::vector<std::string> argv{KLARON_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_ = spawn(argv, environmentWith(environment), in[0], out[1], directory);
    close(in[0]);
    close(out[1]);
    keys_ = in[1];
    out_ = out[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);
}

KlaronProcess::~KlaronProcess() {
    if (pid_ > 0) wait(10);
}

void KlaronProcess::sendSignal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
}

double KlaronProcess::press(char key) {
    const double at = steadySeconds();
    [[maybe_unused]] ssize_t ignored = write(keys_, &key, 1);
    return at;
}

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
    endSignal = ended && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// --- What was heard --------------------------------------------------------------------

namespace {
double windowSeconds(std::size_t windows) { return static_cast<double>(windows) * 0.005; }
}  // namespace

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
        if (windowSeconds(quiet) > 0.020 && (w + 1 == to || loud[w + 1])) {
            heard.gaps.emplace_back(windowSeconds(w + 1 - quiet), windowSeconds(w + 1));
        }
    }
    const std::size_t piece = static_cast<std::size_t>(rate) / 20;  // 50 ms
    for (std::size_t i = from * window; i + piece <= to * window; i += piece) {
        int peak = 0;
        for (std::size_t j = i; j < i + piece; ++j) peak = std::max(peak, std::abs(static_cast<int>(samples[j])));
        heard.envelope.push_back(peak / 32768.0);
    }
    return heard;
}
