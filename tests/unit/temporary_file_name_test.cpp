#include "citylist/temporary_file_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Every name offered until the answers run out; after that every name counts as taken.
std::vector<std::string> NamesOffered(std::uint32_t process_id,
                                      std::vector<TemporaryCreation> answers,
                                      TemporaryCreation& outcome) {
  std::vector<std::string> names;
  outcome = CreateUnderTemporaryName(process_id, [&](const std::string& name) {
    names.push_back(name);
    return names.size() <= answers.size() ? answers[names.size() - 1]
                                          : TemporaryCreation::kNameTaken;
  });
  return names;
}

TEST(TemporaryFileName, TriesFreshShortNamesUntilOneIsCreatedOrTheTriesRunOut) {
  const struct {
    const char* label;
    std::vector<TemporaryCreation> answers;
    std::size_t names;
    TemporaryCreation outcome;
  } cases[] = {
      {"first name free", {TemporaryCreation::kCreated}, 1, TemporaryCreation::kCreated},
      {"two names taken",
       {TemporaryCreation::kNameTaken, TemporaryCreation::kNameTaken, TemporaryCreation::kCreated},
       3,
       TemporaryCreation::kCreated},
      {"another failure ends the tries",
       {TemporaryCreation::kNameTaken, TemporaryCreation::kFailed},
       2,
       TemporaryCreation::kFailed},
      {"every name taken", {}, 100, TemporaryCreation::kNameTaken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TemporaryCreation outcome{};
    const std::vector<std::string> names = NamesOffered(4294967295u, c.answers, outcome);
    EXPECT_EQ(outcome, c.outcome);
    ASSERT_EQ(names.size(), c.names);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    for (const std::string& name : names) {
      EXPECT_TRUE(name.starts_with(".") && name.ends_with(".tmp")) << name;
      EXPECT_EQ(name.find_first_of("/\\"), std::string::npos) << name;
      EXPECT_LE(name.size(), 24u) << name;
    }
  }
}

TEST(TemporaryFileName, TwoProcessesNeverOfferTheSameName) {
  TemporaryCreation outcome{};
  const std::vector<std::string> first = NamesOffered(12, {}, outcome);
  const std::vector<std::string> second = NamesOffered(121, {}, outcome);
  std::set<std::string> all(first.begin(), first.end());
  all.insert(second.begin(), second.end());
  EXPECT_EQ(all.size(), first.size() + second.size());
}

}  // namespace
