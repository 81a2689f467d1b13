#include "citylist/temporary_file_name.h"

namespace {

// Enough for a stale file of an earlier process with the same id, and for another program's
// file that happens to bear the name, without trying for ever.
constexpr int kTries = 100;

}  // namespace

TemporaryCreation CreateUnderTemporaryName(
    std::uint32_t process_id, const std::function<TemporaryCreation(const std::string&)>& create) {
  TemporaryCreation outcome = TemporaryCreation::kNameTaken;
  for (int attempt = 0; attempt < kTries && outcome == TemporaryCreation::kNameTaken; ++attempt) {
    // At most 21 bytes, whatever the replaced file is called.
    outcome = create(".qx-" + std::to_string(process_id) + "-" + std::to_string(attempt) + ".tmp");
  }
  return outcome;
}
