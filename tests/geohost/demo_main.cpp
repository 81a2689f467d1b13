// The offline demo: the real tool, as built, sweeps the bundled test geo host under its own host
// name inside private namespaces. The host has moved to HTTPS, as the real one has: plain HTTP
// answers every page with a move to https://, and the pages come over TLS with a certificate from
// a demo CA that only the demo's private mount namespace trusts. The demo answers the prompt,
// passes the tool's screen through to this terminal, and shows the city list at the end. No
// network is needed.

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "fixture_geo_host.h"
#include "private_network.h"
#include "tls_test_geo_host.h"

namespace {

constexpr std::string_view kPrompt = "Continue? [y/N]";

void WriteOut(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Runs the tool on a pseudo-terminal of its own in directory, answers "y" at the prompt and
// relays what it shows. Gives its exit code.
int RunToolAnsweringYes(const std::string& directory) {
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) return 127;
  if (child == 0) {
    if (chdir(directory.c_str()) != 0) _exit(126);
    execl(QUINDRALOTEX_BINARY, QUINDRALOTEX_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  bool answered = false;
  for (;;) {
    pollfd watch{master, POLLIN, 0};
    if (poll(&watch, 1, 100) > 0) {
      char buffer[4096];
      ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) break;  // the tool has gone and its terminal with it
      WriteOut({buffer, static_cast<std::size_t>(got)});
      if (!answered) seen.append(buffer, static_cast<std::size_t>(got));
    }
    if (!answered && seen.find(kPrompt) != std::string::npos) {
      sleep(1);  // time to read the banner
      WriteOut("[demo answers y]\r\n");
      answered = write(master, "y", 1) == 1;
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main() {
  if (std::string error = EnterPrivateNetwork(QUINDRALOTEX_GEO_HOST); !error.empty()) {
    std::cerr << "The demo needs private network and mount namespaces: run it as root, or where "
                 "unprivileged user namespaces are allowed.\n("
              << error << ")\n";
    return 1;
  }
  const std::string host_name = QUINDRALOTEX_GEO_HOST;
  const KeyAndCertificate demo_ca = MakeTestCa("Quindralotex demo CA");
  if (std::string error = TrustCaInThisMountNamespace(demo_ca.certificate_pem); !error.empty()) {
    std::cerr << "The demo cannot trust its CA: " << error << "\n";
    return 1;
  }
  char directory[] = "/tmp/quindralotex-demo-XXXXXX";
  if (!mkdtemp(directory)) return 1;

  TestGeoHost mover(
      [&](const std::string& request, int) { return MoveToHttps(request, host_name); }, 80);
  // Canada's first answer is cut short, so the demo shows one retry: a dot and a pause. Bolivia
  // answers with a move to an address the tool does not follow, so the demo shows an answer
  // without a list, the closing line that counts it, and the exit code 2.
  FixtureGeoHost host(
      {
          {"CA", ShortAnswers(1)},
          {"BO",
           {"HTTP/1.0 301 Moved Permanently\r\nLocation: https://geo.example.net/iso/bo\r\n\r\n"}},
      },
      443, TlsStreamMaker(IssueServerCertificate(demo_ca, {host_name})));

  const int exit_code = RunToolAnsweringYes(directory);
  // The tool has ended, so every connection it made has ended too, or is about to.
  mover.WaitForConnections(1, std::chrono::seconds(5));
  std::cout << "\nRequests of the tool: " << mover.Requests().size()
            << " over plain HTTP (port 80), " << host.Requests().size()
            << " over HTTPS (port 443).\n";
  const std::string file = std::string(directory) + "/CLcitylist.csv";
  std::ifstream csv(file, std::ios::binary);
  if (!csv) {
    std::cout << "The tool ended with exit code " << exit_code << " and wrote no file.\n";
    return exit_code;
  }
  std::cout << "\n==== " << file << " ====\n"
            << csv.rdbuf() << "==== end of " << file << " (the tool's exit code: " << exit_code
            << ") ====\n";
  return exit_code;
}
