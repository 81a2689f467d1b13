#pragma once

#include <cstddef>
#include <memory>
#include <string>

/// What the far side has answered since it started.
struct FarSideCounts {
  std::size_t requests = 0;      // geo page requests answered
  std::size_t name_queries = 0;  // name server questions answered, of any kind
};

/// The far side of the link benchmark: a stand-in geo host on port 80 that answers every
/// country as the fixture data says (complete answers only, then an orderly close), and a name
/// server on UDP port 53 that gives address for host_name, no address of another kind for it,
/// and "no such name" for every other name. One thread serves both until destruction, many
/// connections at a time, from answers made once per country.
class FarSide {
 public:
  /// Opens its sockets in the calling thread's network namespace. Throws std::runtime_error
  /// when it cannot listen.
  FarSide(const std::string& address, const std::string& host_name);
  ~FarSide();
  FarSide(const FarSide&) = delete;
  FarSide& operator=(const FarSide&) = delete;

  FarSideCounts Counts() const;
  /// How many sites the fixture data names: the records of a complete city list.
  std::size_t site_count() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
