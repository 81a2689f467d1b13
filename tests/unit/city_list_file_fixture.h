#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// The file the tests write, in their own directory.
inline constexpr std::string_view kListName = "CLcitylist.csv";

inline constexpr std::string_view kHeader =
    "\"CountryCode\",\"CountryName\",\"CityName\",\"CityURL\"\r\n";

// Runs the tests in a directory of their own, the current directory of WriteCityList.
class CityListDirectory : public testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    std::random_device random;
    for (int attempt = 0; directory_.empty() && attempt < 100; ++attempt) {
      const fs::path candidate =
          fs::temp_directory_path() / ("citylist-" + std::to_string(random()));
      if (fs::create_directory(candidate)) directory_ = candidate.string();
    }
    ASSERT_FALSE(directory_.empty());
    previous_ = fs::current_path();
    fs::current_path(directory_);
  }
  void TearDown() override {
    namespace fs = std::filesystem;
    fs::current_path(previous_);
    fs::permissions(directory_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(directory_);
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Names in the directory: a failed write must leave no temporary file behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  // Every path below the directory, sorted, directories included.
  std::vector<std::string> Tree() const {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory_)) {
      paths.push_back(entry.path().lexically_relative(directory_).generic_string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  std::string directory_;
  std::filesystem::path previous_;
};
