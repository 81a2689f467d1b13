// Fetches of geo pages by the fetch as the tool makes it, one after another by one fetcher, for
// tests that run a build of it on another platform (the Windows build under Wine) against the
// test geo hosts:
//
//   quindralotex_fetch_client HOST PATHS PORT SECURE_PORT TIMEOUT DEADLINE_MS OUT_FILE
//
// PATHS are one or more paths, separated by commas. For each answer in turn, OUT_FILE gets one
// line "secure=S deadline=D cap=C cut=X" (each 0 or 1; cut as IsCutAnswer says), one line
// "problem=" and the certificate problem (empty when none), one line "cause=" and the cause of a
// failure (empty when none), one line "bytes=" and the length of the answer, then the answer's
// bytes.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fetch/answer_judgement.h"
#include "fetch/geo_page_fetch.h"

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s HOST PATHS PORT SECURE_PORT TIMEOUT DEADLINE_MS OUT_FILE\n",
                 argv[0]);
    return 2;
  }
  FetchLimits limits;
  limits.port = static_cast<std::uint16_t>(std::atoi(argv[3]));
  limits.secure_port = static_cast<std::uint16_t>(std::atoi(argv[4]));
  limits.timeout_value = std::atoi(argv[5]);
  limits.deadline = std::chrono::milliseconds(std::atoi(argv[6]));
  std::FILE* out = std::fopen(argv[7], "wb");
  if (!out) return 1;
  {
    GeoPageFetcher fetcher(limits);
    std::string_view paths = argv[2];
    for (std::size_t start = 0; start <= paths.size();) {
      const std::size_t comma = std::min(paths.find(',', start), paths.size());
      const GeoPageAnswer answer =
          fetcher.FetchGeoPage(argv[1], paths.substr(start, comma - start));
      start = comma + 1;
      std::fprintf(out, "secure=%d deadline=%d cap=%d cut=%d\nproblem=%s\ncause=%s\nbytes=%zu\n",
                   answer.secure ? 1 : 0, answer.ended_by_deadline ? 1 : 0,
                   answer.reached_cap ? 1 : 0, IsCutAnswer(answer) ? 1 : 0,
                   answer.certificate_problem ? answer.certificate_problem->c_str() : "",
                   answer.failure_cause.c_str(), answer.text.size());
      std::fwrite(answer.text.data(), 1, answer.text.size(), out);
    }
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
