// The link benchmark: the real tool, a minimal client and curl sweep the fixture geo host, one
// after another, across a simulated link with a name server on its far side. Run by hand, as
// root or where unprivileged user namespaces are allowed; see --help.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "far_side.h"
#include "private_link.h"
#include "run/country_table.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "usage: quindralotex_link_bench [--rtt-ms MS | --loopback] [--repeat N] [--tool PATH]\n"
    "                               [--client PATH] [--curl PATH | --no-curl] [--timeout-s S]\n"
    "\n"
    "Sweeps the fixture geo host across a simulated link with the tool, with a minimal client\n"
    "(one lookup, one send per request) and with curl (all URLs in one process), one after\n"
    "another, and reports their wall times, the ratios to the minimal client and the tool's\n"
    "peak resident memory. Needs root, or unprivileged user namespaces and /dev/net/tun.\n"
    "\n"
    "  --rtt-ms MS    round trip of the link in milliseconds, half held each way (default 10;\n"
    "                 0 forwards at once)\n"
    "  --loopback     no link: client and far side share one loopback interface\n"
    "  --repeat N     rounds of the three clients; the report gives medians (default 1;\n"
    "                 11 without a round trip, where one sweep takes a tenth of a second)\n"
    "  --tool PATH    the tool to measure (default: the one built beside this benchmark)\n"
    "  --client PATH  the minimal client (default: the one built beside this benchmark)\n"
    "  --curl PATH    the curl to run (default: curl on PATH, skipped when there is none)\n"
    "  --no-curl      leave curl out\n"
    "  --timeout-s S  longest time one client may take before it is stopped (default 600)\n";

struct Options {
  LinkSettings link{QUINDRALOTEX_GEO_HOST};
  std::optional<int> repeat;
  std::string tool = QUINDRALOTEX_BINARY;
  std::string client = QUINDRALOTEX_LINK_CLIENT;
  std::optional<std::string> curl;
  bool no_curl = false;
  std::chrono::seconds timeout{600};
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

double Number(const std::string& option, const char* text) {
  char* end = nullptr;
  const double value = text ? std::strtod(text, &end) : -1;
  if (!text || *end != '\0' || !(value >= 0)) {
    throw UsageError(option + " needs a number of 0 or more");
  }
  return value;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    auto path = [&]() -> std::string {
      const char* text = value();
      if (!text) throw UsageError(option + " needs a path");
      return text;
    };
    if (option == "--rtt-ms") {
      options.link.round_trip =
          std::chrono::microseconds(static_cast<long long>(Number(option, value()) * 1000 + 0.5));
    } else if (option == "--loopback") {
      options.link.loopback = true;
    } else if (option == "--repeat") {
      options.repeat = static_cast<int>(Number(option, value()));
      if (*options.repeat < 1) throw UsageError("--repeat needs 1 or more");
    } else if (option == "--tool") {
      options.tool = path();
    } else if (option == "--client") {
      options.client = path();
    } else if (option == "--curl") {
      options.curl = path();
    } else if (option == "--no-curl") {
      options.no_curl = true;
    } else if (option == "--timeout-s") {
      options.timeout = std::chrono::seconds(static_cast<long long>(Number(option, value())));
    } else if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else {
      throw UsageError("unknown option " + option);
    }
  }
  return options;
}

bool IsExecutable(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string directory; std::getline(directories, directory, ':');) {
    if (!directory.empty() && IsExecutable(directory + "/" + name)) return directory + "/" + name;
  }
  return std::nullopt;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

// Signals reach the main thread's poll through this pipe: SIGCHLD when a client ends, the others
// when the benchmark is asked to stop.
int g_signal_pipe[2] = {-1, -1};

void ForwardSignal(int signal_number) {
  const int saved_errno = errno;
  const char byte = static_cast<char>(signal_number);
  [[maybe_unused]] ssize_t ignored = write(g_signal_pipe[1], &byte, 1);
  errno = saved_errno;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t HandledSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  for (int signal_number : kStopSignals) sigaddset(&set, signal_number);
  return set;
}

void InstallSignalForwarding() {
  if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  struct sigaction action {};
  action.sa_handler = ForwardSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGCHLD, &action, nullptr);
  for (int signal_number : kStopSignals) sigaction(signal_number, &action, nullptr);
}

struct Interrupted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Finish {
  std::chrono::nanoseconds wall{};
  long peak_kib = 0;
  int status = 0;
  bool timed_out = false;
};

// The launcher starts one client and waits for it, in a fresh process: this program again,
// started with kLaunchOption. A forked child counts the resident pages it inherits into its peak
// (ru_maxrss) even after exec, so the clients are forked from this small process and never from
// the benchmark with its threads and buffers. The client runs in a session of its own with no
// controlling terminal; the launcher writes "wall-nanoseconds peak-KiB status timed-out" to the
// result descriptor.
constexpr std::string_view kLaunchOption = "--launch";
constexpr int kResultFd = 3;

// argv: kLaunchOption TIMEOUT-S DIRECTORY INPUT OUTPUT PROGRAM ARGUMENTS...
int Launcher(int argc, char** argv) {
  if (argc < 7) return 127;
  fcntl(kResultFd, F_SETFD, FD_CLOEXEC);
  const auto timeout = std::chrono::seconds(std::atoll(argv[2]));
  const int input = open(argv[4], O_RDONLY | O_CLOEXEC);
  const int output = open(argv[5], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (input < 0 || output < 0) return 127;
  sigset_t child_ended;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  sigprocmask(SIG_BLOCK, &child_ended, nullptr);
  const pid_t launcher = getpid();

  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != launcher) _exit(127);
    setsid();
    if (chdir(argv[3]) != 0 || dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
        dup2(output, STDERR_FILENO) < 0) {
      _exit(127);
    }
    sigprocmask(SIG_UNBLOCK, &child_ended, nullptr);
    execve(argv[6], argv + 6, environ);
    _exit(127);
  }
  if (child < 0) return 127;
  const Clock::time_point deadline = start + timeout;
  int status = 0;
  rusage usage{};
  bool timed_out = false;
  while (wait4(child, &status, WNOHANG, &usage) != child) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    const timespec wait{static_cast<time_t>(left.count() / 1000000000),
                        static_cast<long>(left.count() % 1000000000)};
    if (left.count() <= 0 || (sigtimedwait(&child_ended, nullptr, &wait) < 0 && errno == EAGAIN)) {
      timed_out = true;
      kill(child, SIGKILL);
      wait4(child, &status, 0, &usage);
      break;
    }
  }
  const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  dprintf(kResultFd, "%lld %ld %d %d\n", static_cast<long long>(wall.count()), usage.ru_maxrss,
          status, timed_out ? 1 : 0);
  return 0;
}

struct Launch {
  std::vector<std::string> argv;
  std::string directory;
  std::string input;   // file for standard input
  std::string output;  // file for standard output and standard error
};

std::string ThisProgram() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) throw std::runtime_error("cannot find this program in /proc/self/exe");
  return {path, static_cast<std::size_t>(length)};
}

// Runs one client to its end through a launcher and gives what the launcher measured.
Finish RunToEnd(const Launch& launch, std::chrono::seconds timeout) {
  std::vector<std::string> words = {ThisProgram(),
                                    std::string(kLaunchOption),
                                    std::to_string(timeout.count()),
                                    launch.directory,
                                    launch.input,
                                    launch.output};
  words.insert(words.end(), launch.argv.begin(), launch.argv.end());
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  int result[2];
  if (pipe2(result, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t parent = getpid();
  sigset_t none;
  sigemptyset(&none);

  const pid_t launcher = fork();
  if (launcher == 0) {
    // Only calls that are safe between fork and exec in a process with threads.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    if (result[1] == kResultFd) {
      fcntl(kResultFd, F_SETFD, 0);
    } else if (dup2(result[1], kResultFd) < 0) {
      _exit(127);
    }
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  close(result[1]);
  if (launcher < 0) {
    close(result[0]);
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }

  std::optional<std::string> stop_reason;
  int launcher_status = 0;
  while (waitpid(launcher, &launcher_status, WNOHANG) != launcher) {
    if (stop_reason) {
      // The client goes with its launcher.
      kill(launcher, SIGKILL);
      waitpid(launcher, &launcher_status, 0);
      break;
    }
    pollfd watch{g_signal_pipe[0], POLLIN, 0};
    poll(&watch, 1, -1);
    char signals[64];
    ssize_t got;
    while ((got = read(g_signal_pipe[0], signals, sizeof signals)) > 0) {
      for (ssize_t i = 0; i < got; ++i) {
        if (signals[i] != SIGCHLD) stop_reason = strsignal(signals[i]);
      }
    }
  }
  char report[200] = {};
  const ssize_t got = read(result[0], report, sizeof report - 1);
  close(result[0]);
  if (stop_reason) throw Interrupted(*stop_reason);
  long long wall_ns = 0;
  int timed_out = 0;
  Finish finish;
  if (got <= 0 || std::sscanf(report, "%lld %ld %d %d", &wall_ns, &finish.peak_kib, &finish.status,
                              &timed_out) != 4) {
    throw std::runtime_error("the launcher of " + launch.argv[0] + " failed");
  }
  finish.wall = std::chrono::nanoseconds(wall_ns);
  finish.timed_out = timed_out != 0;
  return finish;
}

struct Client {
  std::string name;
  Launch launch;
  bool is_tool = false;
};

struct Measurement {
  double seconds = 0;
  long peak_kib = 0;
  FarSideCounts counts;
  std::string problem;  // empty when the run did all it should
};

std::size_t CountLines(const std::string& text) {
  std::size_t lines = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos;
       at = text.find("\r\n", at + 2)) {
    ++lines;
  }
  return lines;
}

std::string LastLines(const std::string& text, std::size_t count) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (lines.empty()) return "        (no output)\n";
  std::string last;
  for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
    last += "        | " + lines[i] + "\n";
  }
  return last;
}

Measurement Measure(const Client& client, const FarSide& far_side, std::size_t countries,
                    std::chrono::seconds timeout) {
  const std::string city_list = client.launch.directory + "/CLcitylist.csv";
  if (client.is_tool) unlink(city_list.c_str());
  const FarSideCounts before = far_side.Counts();
  const Finish finish = RunToEnd(client.launch, timeout);
  const FarSideCounts after = far_side.Counts();

  Measurement measurement;
  measurement.seconds = std::chrono::duration<double>(finish.wall).count();
  measurement.peak_kib = finish.peak_kib;
  measurement.counts = {after.requests - before.requests, after.name_queries - before.name_queries};
  std::string& problem = measurement.problem;
  if (finish.timed_out) {
    problem = "stopped after " + std::to_string(timeout.count()) + " s";
  } else if (!WIFEXITED(finish.status)) {
    problem = std::string("ended by signal: ") + strsignal(WTERMSIG(finish.status));
  } else if (WEXITSTATUS(finish.status) != 0) {
    problem = "exit code " + std::to_string(WEXITSTATUS(finish.status));
  } else if (measurement.counts.requests != countries) {
    problem = "the host answered " + std::to_string(measurement.counts.requests) +
              " requests, not " + std::to_string(countries);
  } else if (client.is_tool) {
    const std::size_t records = CountLines(ReadFile(city_list));
    if (records != far_side.site_count() + 1) {
      problem = "CLcitylist.csv has " + std::to_string(records) + " lines, not " +
                std::to_string(far_side.site_count() + 1);
    }
  }
  if (!problem.empty()) {
    problem += "; the end of its output:\n" + LastLines(ReadFile(client.launch.output), 5);
  }
  return measurement;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string MiB(long kib) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(kib) / 1024.0);
  return text;
}

void PrintRow(const std::string& round, const std::string& name, double seconds,
              const FarSideCounts& counts, long peak_kib) {
  std::printf("%-7s %-16s %9.3f s %9zu %13zu %11s\n", round.c_str(), name.c_str(), seconds,
              counts.requests, counts.name_queries, MiB(peak_kib).c_str());
  std::fflush(stdout);
}

// The clients start in directories of their own: their paths must not depend on this one.
std::string Executable(const std::string& path) {
  if (!IsExecutable(path)) throw UsageError("no executable at " + path);
  return std::filesystem::absolute(path).string();
}

int Run(Options options) {
  options.tool = Executable(options.tool);
  options.client = Executable(options.client);
  std::optional<std::string> curl;
  if (!options.no_curl) {
    curl = options.curl ? options.curl : FindOnPath("curl");
    if (curl) curl = Executable(*curl);
  }
  const std::size_t countries = std::stoul(GetCountryItem(0));

  // The threads started from here on leave these signals to the main thread.
  const sigset_t handled = HandledSignals();
  pthread_sigmask(SIG_BLOCK, &handled, nullptr);
  PrivateLink link(options.link);
  std::unique_ptr<FarSide> far_side;
  link.OnFarSide(
      [&] { far_side = std::make_unique<FarSide>(link.far_address(), options.link.host_name); });
  InstallSignalForwarding();
  pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);

  const std::string scratch = link.scratch_directory();
  const std::string tool_directory = scratch + "/tool";
  if (mkdir(tool_directory.c_str(), 0755) != 0) {
    throw std::runtime_error("cannot make " + tool_directory);
  }
  WriteFile(scratch + "/answer", "y");
  std::string curl_config;
  for (std::size_t index = 1; index <= countries; ++index) {
    std::string code = GetCountryItem(static_cast<std::int32_t>(index)).substr(0, 2);
    for (char& c : code) c = static_cast<char>(c - 'A' + 'a');
    curl_config += "url = \"http://" + options.link.host_name + "/iso/" + code +
                   "\"\noutput = \"/dev/null\"\n";
  }
  WriteFile(scratch + "/curl.config", curl_config);

  std::vector<Client> clients = {
      {"quindralotex",
       {{options.tool}, tool_directory, scratch + "/answer", scratch + "/tool.out"},
       true},
      {"minimal client",
       {{options.client, options.link.host_name}, scratch, "/dev/null", scratch + "/client.out"}},
  };
  if (curl) {
    clients.push_back({"curl",
                       {{*curl, "-q", "--silent", "--show-error", "--http1.0", "--config",
                         scratch + "/curl.config"},
                        scratch,
                        "/dev/null",
                        scratch + "/curl.out"}});
  }

  std::printf("Quindralotex link benchmark\n");
  std::printf("link:  %s\n", link.Description().c_str());
  std::printf("host:  %s is %s (name server %s port 53); %zu countries, %zu sites\n",
              options.link.host_name.c_str(), link.far_address().c_str(),
              link.far_address().c_str(), countries, far_side->site_count());
  std::printf("tool:  %s\n", options.tool.c_str());
  if (!curl) std::printf("curl:  not run (%s)\n", options.no_curl ? "--no-curl" : "not installed");
  std::printf("\n%-7s %-16s %11s %9s %13s %11s\n", "round", "client", "wall time", "requests",
              "name queries", "peak RSS");

  std::vector<std::vector<double>> seconds(clients.size());
  std::vector<long> peaks(clients.size());
  std::vector<FarSideCounts> counts(clients.size());
  bool all_complete = true;
  const bool slow_link = !options.link.loopback && options.link.round_trip.count() > 0;
  const int rounds = options.repeat.value_or(slow_link ? 1 : 11);
  for (int round = 1; round <= rounds; ++round) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
      const Measurement measurement = Measure(clients[i], *far_side, countries, options.timeout);
      PrintRow(std::to_string(round), clients[i].name, measurement.seconds, measurement.counts,
               measurement.peak_kib);
      if (!measurement.problem.empty()) {
        std::printf("        %s FAILED: %s\n", clients[i].name.c_str(),
                    measurement.problem.c_str());
        all_complete = false;
      }
      seconds[i].push_back(measurement.seconds);
      peaks[i] = std::max(peaks[i], measurement.peak_kib);
      counts[i] = measurement.counts;
    }
  }
  if (rounds > 1) {
    std::printf("\n");
    for (std::size_t i = 0; i < clients.size(); ++i) {
      PrintRow("median", clients[i].name, Median(seconds[i]), counts[i], peaks[i]);
    }
    std::printf("(wall times: medians of %d rounds; peak RSS: the highest)\n", rounds);
  }

  const double time_target = slow_link ? 1.05 : 1.2;
  const double tool_ratio = Median(seconds[0]) / Median(seconds[1]);
  const long memory_target_kib = 8 * 1024;
  std::printf("\nquindralotex / minimal client: %.2f (target at most %.2f: %s)\n", tool_ratio,
              time_target, tool_ratio <= time_target ? "met" : "missed");
  if (curl) {
    std::printf("curl / minimal client:         %.2f\n", Median(seconds[2]) / Median(seconds[1]));
  }
  std::printf("quindralotex peak resident memory: %s (target under %s: %s)\n",
              MiB(peaks[0]).c_str(), MiB(memory_target_kib).c_str(),
              peaks[0] < memory_target_kib ? "met" : "missed");
  const WireCounts wire = link.Forwarded();
  if (wire.packets > 0) {
    std::printf("wire: %llu packets, each held %.3f ms longer than asked on average\n",
                static_cast<unsigned long long>(wire.packets),
                std::chrono::duration<double, std::milli>(wire.lateness).count() /
                    static_cast<double>(wire.packets));
  }
  if (!all_complete) std::printf("\nSome runs FAILED (see above): their figures mean little.\n");
  return all_complete ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && argv[1] == kLaunchOption) return Launcher(argc, argv);
  try {
    return Run(ParseOptions(argc, argv));
  } catch (const UsageError& error) {
    std::fprintf(stderr, "quindralotex_link_bench: %s\n\n%s", error.what(), kUsage);
    return 2;
  } catch (const Interrupted& error) {
    std::fprintf(stderr, "quindralotex_link_bench: stopped (%s)\n", error.what());
    return 130;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quindralotex_link_bench: %s\n", error.what());
    return 1;
  }
}
