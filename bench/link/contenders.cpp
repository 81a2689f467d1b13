// The contenders: the tool as built, the minimal client that is the yardstick, and curl, each
// sweeping the far side once per measurement.

#include "contenders.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "minimal_sweep.h"

namespace {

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

// The clients start in directories of their own: their paths must not depend on this one.
std::string Executable(const std::string& path) {
  if (!IsExecutable(path)) throw UsageError("no executable at " + path);
  return std::filesystem::absolute(path).string();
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

// curl's configuration: every country's URL, in table order, each answer thrown away.
std::string CurlConfig(const std::string& scheme, const std::string& host) {
  std::string config;
  for (const std::string& path : CountryPaths()) {
    config += "url = \"" + scheme + "://" + host + path + "\"\noutput = \"/dev/null\"\n";
  }
  return config;
}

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

// What keeps a finished run from counting as a full sweep; empty when nothing does.
std::string Problem(const Contender& contender, const Finish& finish, const Measurement& done,
                    std::size_t sites, std::chrono::seconds timeout) {
  if (finish.timed_out) return "stopped after " + std::to_string(timeout.count()) + " s";
  if (!WIFEXITED(finish.status)) {
    return std::string("ended by signal: ") + strsignal(WTERMSIG(finish.status));
  }
  if (WEXITSTATUS(finish.status) != 0) {
    return "exit code " + std::to_string(WEXITSTATUS(finish.status));
  }
  if (done.counts.requests != contender.plain_requests ||
      done.counts.tls_requests != contender.tls_requests ||
      done.counts.tls_handshakes != contender.tls_handshakes) {
    return "the host answered " + std::to_string(done.counts.requests) +
           " requests on port 80 and " + std::to_string(done.counts.tls_requests) + " over " +
           std::to_string(done.counts.tls_handshakes) + " TLS handshakes, not " +
           std::to_string(contender.plain_requests) + ", " +
           std::to_string(contender.tls_requests) + " and " +
           std::to_string(contender.tls_handshakes);
  }
  const std::size_t connects = contender.through_proxy ? contender.tls_handshakes : 0;
  const std::size_t absolute = contender.through_proxy ? contender.plain_requests : 0;
  if (done.counts.proxy_connects != connects || done.counts.proxy_requests != absolute) {
    return "the proxy saw " + std::to_string(done.counts.proxy_connects) + " CONNECT and " +
           std::to_string(done.counts.proxy_requests) + " other requests, not " +
           std::to_string(connects) + " and " + std::to_string(absolute);
  }
  if (contender.is_tool) {
    const std::size_t records =
        CountLines(ReadFile(contender.launch.directory + "/CLcitylist.csv"));
    if (records != sites + 1) {
      return "CLcitylist.csv has " + std::to_string(records) + " lines, not " +
             std::to_string(sites + 1);
    }
  }
  return {};
}

}  // namespace

ContenderPrograms FindContenderPrograms(const LinkBenchOptions& options) {
  const std::string client = options.client.value_or(options.tls ? QUINDRALOTEX_LINK_TLS_CLIENT
                                                                 : QUINDRALOTEX_LINK_CLIENT);
  ContenderPrograms programs{Executable(options.tool), Executable(client),
                             Executable(QUINDRALOTEX_LINK_KEPT_TLS_CLIENT), std::nullopt};
  if (!options.no_curl) {
    programs.curl = options.curl ? options.curl : FindOnPath("curl");
    if (programs.curl) programs.curl = Executable(*programs.curl);
  }
  return programs;
}

std::vector<Contender> MakeContenders(const ContenderPrograms& programs, const std::string& host,
                                      const std::string& scratch, std::size_t countries, bool tls,
                                      const std::optional<std::string>& proxy) {
  const std::string tool_directory = scratch + "/tool";
  if (mkdir(tool_directory.c_str(), 0755) != 0) {
    throw std::runtime_error("cannot make " + tool_directory);
  }
  WriteFile(scratch + "/curl.config", CurlConfig(tls ? "https" : "http", host));
  const std::size_t plain = tls ? 0 : countries;
  const std::size_t secure = tls ? countries : 0;
  const auto curl = [&](const char* version, const std::string& name) {
    return Launch{{*programs.curl, "-q", "--silent", "--show-error", version, "--config",
                   scratch + "/curl.config"},
                  scratch,
                  "/dev/null",
                  scratch + "/" + name + ".out"};
  };

  // The minimal clients read no proxy variable: they go direct, as the yardstick.
  const auto through_proxy = [&](Contender contender) {
    if (proxy) {
      contender.launch.environment = {"http_proxy=" + *proxy, "https_proxy=" + *proxy};
      contender.through_proxy = true;
    }
    return contender;
  };

  std::vector<Contender> contenders = {
      through_proxy({"quindralotex",
                     // Without a terminal the tool asks for no key only when told so.
                     {{programs.tool, "--yes"}, tool_directory, "/dev/null", scratch + "/tool.out"},
                     true,
                     tls ? 1 : countries,
                     secure,
                     tls ? 1u : 0u}),
  };
  if (tls) {
    contenders.push_back(
        {"minimal kept TLS",
         {{programs.kept_client, host}, scratch, "/dev/null", scratch + "/kept_client.out"},
         false,
         0,
         secure,
         1,
         true});
  }
  contenders.push_back({tls ? "minimal TLS" : "minimal client",
                        {{programs.client, host}, scratch, "/dev/null", scratch + "/client.out"},
                        false,
                        plain,
                        secure,
                        secure,
                        !tls});
  if (programs.curl) {
    if (tls) {
      contenders.push_back(
          through_proxy({"curl kept", curl("--http1.1", "curl_kept"), false, 0, secure, 1, true}));
    }
    contenders.push_back(
        through_proxy({"curl", curl("--http1.0", "curl"), false, plain, secure, secure}));
  }
  return contenders;
}

Measurement Measure(const Contender& contender, const FarSide& far_side,
                    std::chrono::seconds timeout) {
  if (contender.is_tool) unlink((contender.launch.directory + "/CLcitylist.csv").c_str());
  const FarSideCounts before = far_side.Counts();
  const Finish finish = RunToEnd(contender.launch, timeout);
  const FarSideCounts after = far_side.Counts();

  Measurement measurement;
  measurement.seconds = std::chrono::duration<double>(finish.wall).count();
  measurement.peak_kib = finish.peak_kib;
  measurement.counts = after - before;
  measurement.problem = Problem(contender, finish, measurement, far_side.site_count(), timeout);
  if (!measurement.problem.empty()) {
    measurement.problem +=
        "; the end of its output:\n" + LastLines(ReadFile(contender.launch.output), 5);
  }
  return measurement;
}
