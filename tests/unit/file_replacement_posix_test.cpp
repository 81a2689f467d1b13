// The city list file on POSIX: links, permissions, special files, limits and signals.

#include "citylist/city_list.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <utility>

#include "city_list_file_fixture.h"
#include "citylist/file_replacement.h"
#include "citylist/file_replacement_error.h"
#include "non_regular_file.h"
#include "run/fatal_ends.h"
#include "signal_nature.h"

namespace {
// Runs once, while the new file is being flushed: after the file layer has looked at what it
// replaces and before the rename.
std::function<void()> g_while_flushing;

// When set, each flush is told here: what was flushed (a file and its size, or a directory)
// and what the name CLcitylist.csv held at that moment.
std::vector<std::string>* g_flushes = nullptr;
// Flushes of this kind fail as a failing disk makes them fail.
enum class FailingFlush { kNone, kFile, kDirectory } g_failing_flush = FailingFlush::kNone;

std::string DescribeFlush(int fd) {
  struct stat flushed {};
  fstat(fd, &flushed);
  std::ifstream in("CLcitylist.csv", std::ios::binary);
  const std::string name_holds(std::istreambuf_iterator<char>(in), {});
  return (S_ISDIR(flushed.st_mode) ? std::string("directory")
                                   : "file of " + std::to_string(flushed.st_size) + " bytes") +
         ", the name holds " + name_holds;
}
}  // namespace

// The file layer flushes the new file and its directory through the C library's fsync; standing
// in for it here lets a test act at that moment, as another process could, and watch or fail
// the flushes.
extern "C" int fsync(int fd) {
  if (std::function<void()> step = std::exchange(g_while_flushing, nullptr)) step();
  if (g_flushes) {
    g_flushes->push_back(DescribeFlush(fd));
    struct stat flushed {};
    fstat(fd, &flushed);
    if (g_failing_flush ==
        (S_ISDIR(flushed.st_mode) ? FailingFlush::kDirectory : FailingFlush::kFile)) {
      errno = EIO;
      return -1;
    }
  }
  return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// The POSIX file layer: the test directory with what only POSIX can do in it.
class CityListFile : public CityListDirectory {
 protected:
  // Runs work in a child process and gives how the child ended and the condition work gave, so
  // that a test may change the child's user, limits and signal handling, or let it die.
  struct ChildEnd {
    int status = 0;
    std::error_code error;
  };
  static ChildEnd InChild(const std::function<std::error_code()>& work) {
    const std::error_category* categories[] = {&std::system_category(), &std::generic_category(),
                                               &FileReplacementCategory()};
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    if (child == 0) {
      close(pipe_fds[0]);
      const std::error_code error = work();
      int sent[2] = {error.value(), 0};
      while (&error.category() != categories[sent[1]] && sent[1] < 2) ++sent[1];
      [[maybe_unused]] ssize_t ignored = write(pipe_fds[1], sent, sizeof sent);
      _exit(0);
    }
    close(pipe_fds[1]);
    int received[2] = {0, 0};
    ssize_t got = read(pipe_fds[0], received, sizeof received);
    close(pipe_fds[0]);
    ChildEnd end;
    waitpid(child, &end.status, 0);
    if (got == static_cast<ssize_t>(sizeof received)) {
      end.error = {received[0], *categories[received[1]]};
    }
    return end;
  }

  // Runs write as a user whom file permissions bind: as nobody when the tests run as root.
  // Gives the condition that stopped it, if any.
  std::error_code WriteUnprivileged(const CityListText& list) {
    return Unprivileged([&] { return WriteCityList(list, kListName); });
  }

  // Makes call, which gives a condition, as a user whom file permissions bind.
  std::error_code Unprivileged(const std::function<std::error_code()>& call) {
    if (geteuid() != 0) return call();
    for (const auto& entry : fs::recursive_directory_iterator(directory_)) {
      EXPECT_EQ(chown(entry.path().c_str(), kNobody, kNobody), 0);
    }
    EXPECT_EQ(chown(directory_.c_str(), kNobody, kNobody), 0);
    ChildEnd end = InChild([&]() -> std::error_code {
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
      return call();
    });
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << "could not become nobody";
    return end.error;
  }
};

TEST_F(CityListFile, SymbolicLinkIsWrittenThrough) {
  fs::create_directory("elsewhere");
  Write("elsewhere/list.csv", "earlier");
  fs::create_symlink("elsewhere/list.csv", "CLcitylist.csv");
  ASSERT_FALSE(WriteCityList(StartCityList(), kListName));
  EXPECT_TRUE(fs::is_symlink("CLcitylist.csv"));
  EXPECT_EQ(Read("elsewhere/list.csv"), kHeader);
}

// The links of a path's directories are followed too: the file, and the temporary file before
// it, go where they lead, and the links stay.
TEST_F(CityListFile, PathThroughALinkedDirectoryIsWrittenWhereItLeads) {
  fs::create_directories("real/lists");
  Write("real/lists/cities.csv", "earlier");
  fs::create_directory_symlink("real", "linked");
  ASSERT_FALSE(WriteCityList(StartCityList(), "linked/lists/cities.csv"));
  EXPECT_TRUE(fs::is_symlink("linked"));
  EXPECT_EQ(Read("real/lists/cities.csv"), kHeader);
  EXPECT_EQ(Tree(),
            (std::vector<std::string>{"linked", "real", "real/lists", "real/lists/cities.csv"}));
}

// The temporary file's name does not grow with the name it replaces: a file whose name is as
// long as the system allows is replaced like any other.
TEST_F(CityListFile, LinkToAFileWithTheLongestNameIsWrittenThrough) {
  fs::create_directory("elsewhere");
  const std::string longest(static_cast<std::size_t>(pathconf("elsewhere", _PC_NAME_MAX)), 'n');
  Write("elsewhere/" + longest, "earlier");
  fs::create_symlink("elsewhere/" + longest, "CLcitylist.csv");
  EXPECT_FALSE(WriteCityList(StartCityList(), kListName));
  EXPECT_TRUE(fs::is_symlink("CLcitylist.csv"));
  EXPECT_EQ(Read("elsewhere/" + longest), kHeader);
  EXPECT_EQ(Tree(),
            (std::vector<std::string>{"CLcitylist.csv", "elsewhere", "elsewhere/" + longest}));
}

TEST_F(CityListFile, ReadOnlyEarlierFileStaysAndFails) {
  Write("CLcitylist.csv", "earlier");
  fs::permissions("CLcitylist.csv", fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(Unprivileged([] { return CheckCityListFile(kListName); }),
            std::errc::permission_denied);
  EXPECT_EQ(WriteUnprivileged(StartCityList()), std::errc::permission_denied);
  EXPECT_EQ(Read("CLcitylist.csv"), "earlier");
  EXPECT_EQ(Names(), std::vector<std::string>{"CLcitylist.csv"});
}

TEST_F(CityListFile, DirectoryWithoutWritePermissionStaysAndFails) {
  Write("CLcitylist.csv", "earlier");
  fs::permissions(directory_, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(Unprivileged([] { return CheckCityListFile(kListName); }),
            std::errc::permission_denied);
  EXPECT_EQ(WriteUnprivileged(StartCityList()), std::errc::permission_denied);
  EXPECT_EQ(Read("CLcitylist.csv"), "earlier");
  EXPECT_EQ(Names(), std::vector<std::string>{"CLcitylist.csv"});
}

TEST_F(CityListFile, OnlyARegularFileIsReplacedAndOthersAreNotEvenOpenedForWriting) {
  const struct {
    const char* label;
    SpecialFile::Kind kind;
    std::error_code expected;
  } cases[] = {
      {"directory", SpecialFile::kDirectory, std::make_error_code(std::errc::is_a_directory)},
      {"FIFO with a reader", SpecialFile::kFifoWithReader, FileReplacementError::kFifo},
      {"socket", SpecialFile::kSocket, FileReplacementError::kSocket},
      {"device", SpecialFile::kDevice, FileReplacementError::kDevice},
  };
  for (const auto& c : cases) {
    for (bool through_link : {false, true}) {
      SCOPED_TRACE(std::string(c.label) +
                   (through_link ? ", through a link" : ", the name itself"));
      const std::string place = through_link ? directory_ + "/elsewhere" : directory_;
      fs::create_directories(place);
      const std::string path = place + (through_link ? "/target" : "/CLcitylist.csv");
      SpecialFile special(c.kind, path);
      if (!special.made() && c.kind == SpecialFile::kDevice && errno == EPERM) {
        std::cout << "device case left out: this user may not make device nodes\n";
        break;
      }
      ASSERT_TRUE(special.made()) << std::strerror(errno);
      if (through_link) fs::create_symlink("elsewhere/target", "CLcitylist.csv");
      const std::vector<std::string> before = Tree();

      EXPECT_EQ(CheckCityListFile(kListName), c.expected);
      EXPECT_EQ(WriteCityList(StartCityList(), kListName), c.expected);
      EXPECT_EQ(ReplaceWholeFile("CLcitylist.csv", "x").message(), c.expected.message());
      EXPECT_TRUE(special.Untouched());
      EXPECT_EQ(Tree(), before);
      fs::remove_all("elsewhere");
      fs::remove_all("CLcitylist.csv");
    }
  }
}

TEST_F(CityListFile, LinkLeadingNowhereIsReplacedHereAndNothingIsCreatedElsewhere) {
  const std::string outside = directory_ + "-outside";
  const std::string links[] = {"elsewhere/missing", "nowhere/missing", outside + "/missing"};
  fs::create_directory("elsewhere");
  fs::create_directory(outside);
  for (const std::string& link : links) {
    SCOPED_TRACE(link);
    fs::create_symlink(link, "CLcitylist.csv");
    ASSERT_FALSE(WriteCityList(StartCityList(), kListName));
    EXPECT_FALSE(fs::is_symlink("CLcitylist.csv"));
    EXPECT_EQ(Read("CLcitylist.csv"), kHeader);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"CLcitylist.csv", "elsewhere"}));
    EXPECT_TRUE(fs::is_empty(outside));
    fs::remove("CLcitylist.csv");
  }
  fs::remove_all(outside);
}

TEST_F(CityListFile, NewFileKeepsPermissionsAndOwnersButNoSpecialFlags) {
  const struct {
    mode_t earlier;
    mode_t expected;
  } cases[] = {
      {04755, 0755}, {02750, 0750}, {01644, 0644}, {06777, 0777}, {0600, 0600}, {0640, 0640},
  };
  const bool root = geteuid() == 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.earlier);
    Write("CLcitylist.csv", "earlier");
    if (root) {
      ASSERT_EQ(chown("CLcitylist.csv", kNobody, kNobody), 0);
    }
    ASSERT_EQ(chmod("CLcitylist.csv", c.earlier), 0);
    struct stat earlier {};
    ASSERT_EQ(stat("CLcitylist.csv", &earlier), 0);

    ASSERT_FALSE(WriteCityList(StartCityList(), kListName));
    struct stat now {};
    ASSERT_EQ(stat("CLcitylist.csv", &now), 0);
    EXPECT_EQ(now.st_mode & 07777, c.expected);
    EXPECT_NE(now.st_ino, earlier.st_ino);
    if (root) {
      EXPECT_EQ(now.st_uid, earlier.st_uid);
      EXPECT_EQ(now.st_gid, earlier.st_gid);
    }
    EXPECT_EQ(Read("CLcitylist.csv"), kHeader);
    fs::remove("CLcitylist.csv");
  }
}

// The new file reaches the disk before it takes the name, and the rename reaches it after; a
// new file that may not have reached the disk is no replacement. Once the name holds the new
// file, a failed flush of the directory cannot undo that and is not reported.
TEST_F(CityListFile, NewFileIsFlushedBeforeTheRenameAndTheDirectoryAfterIt) {
  const std::string earlier_file =
      "file of " + std::to_string(kHeader.size()) + " bytes, the name holds earlier";
  const std::string directory_after = "directory, the name holds " + std::string(kHeader);
  const struct {
    const char* label;
    FailingFlush failing;
    std::error_condition expected;
    std::vector<std::string> flushes;
    std::string_view file_after;
  } cases[] = {
      {"every flush succeeds", FailingFlush::kNone, {}, {earlier_file, directory_after}, kHeader},
      {"the new file's flush fails",
       FailingFlush::kFile,
       std::errc::io_error,
       {earlier_file},
       "earlier"},
      {"the directory's flush fails",
       FailingFlush::kDirectory,
       {},
       {earlier_file, directory_after},
       kHeader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Write("CLcitylist.csv", "earlier");
    std::vector<std::string> flushes;
    g_flushes = &flushes;
    g_failing_flush = c.failing;
    const std::error_code error = WriteCityList(StartCityList(), kListName);
    g_flushes = nullptr;
    g_failing_flush = FailingFlush::kNone;
    EXPECT_TRUE(error == c.expected) << error.message();
    EXPECT_EQ(flushes, c.flushes);
    EXPECT_EQ(Read("CLcitylist.csv"), c.file_after);
    EXPECT_EQ(Names(), std::vector<std::string>{"CLcitylist.csv"});
  }
}

// Another program changes the directory while the new file is being written.
TEST_F(CityListFile, FileSwappedDuringTheWriteIsNotReplaced) {
  const std::string victim = directory_ + "-victim";
  const struct {
    const char* label;
    std::function<void()> prepare;
    std::function<void()> swap;
    std::error_code expected;
    std::function<void()> check;
  } cases[] = {
      {"earlier file swapped for another file", [] { Write("CLcitylist.csv", "earlier"); },
       [] {
         Write("other", "swapped in");
         fs::rename("other", "CLcitylist.csv");
       },
       FileReplacementError::kChangedMeanwhile,
       [] { EXPECT_EQ(Read("CLcitylist.csv"), "swapped in"); }},
      {"file behind a link swapped for a link to another file",
       [&] {
         fs::create_directory("elsewhere");
         Write("elsewhere/list.csv", "earlier");
         fs::create_symlink("elsewhere/list.csv", "CLcitylist.csv");
         Write(victim, "precious");
       },
       [&] {
         fs::remove("elsewhere/list.csv");
         fs::create_symlink(victim, "elsewhere/list.csv");
       },
       FileReplacementError::kChangedMeanwhile,
       [&] {
         EXPECT_EQ(Read(victim), "precious");
         EXPECT_TRUE(fs::is_symlink("elsewhere/list.csv"));
       }},
      {"FIFO made where there was no file", [] {},
       [] { ASSERT_EQ(mkfifo("CLcitylist.csv", 0666), 0); },
       FileReplacementError::kChangedMeanwhile, [] { EXPECT_TRUE(fs::is_fifo("CLcitylist.csv")); }},
      {"link in the working directory turned to another file: the file found is replaced",
       [] {
         fs::create_directory("elsewhere");
         Write("elsewhere/a.csv", "earlier a");
         Write("elsewhere/b.csv", "earlier b");
         fs::create_symlink("elsewhere/a.csv", "CLcitylist.csv");
       },
       [] {
         fs::remove("CLcitylist.csv");
         fs::create_symlink("elsewhere/b.csv", "CLcitylist.csv");
       },
       {},
       [] {
         EXPECT_EQ(Read("elsewhere/a.csv"), kHeader);
         EXPECT_EQ(Read("elsewhere/b.csv"), "earlier b");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.prepare();
    g_while_flushing = c.swap;
    EXPECT_EQ(WriteCityList(StartCityList(), kListName), c.expected);
    EXPECT_FALSE(g_while_flushing) << "the write never reached its flush";
    c.check();
    for (const std::string& path : Tree()) EXPECT_FALSE(path.ends_with(".tmp")) << path;
    for (const auto& entry : fs::directory_iterator(directory_)) fs::remove_all(entry.path());
    fs::remove(victim);
  }
}

TEST_F(CityListFile, WriteBeyondTheFileSizeLimitFailsAndLeavesTheEarlierFile) {
  Write("CLcitylist.csv", "earlier");
  CityListText list = StartCityList();
  while (list.size() < 100000) AppendCityRecord(list, "AR", "Argentina", "City", "https://x/");
  ChildEnd end = InChild([&] {
    CatchFatalEvents();
    const rlimit small{8192, 8192};
    setrlimit(RLIMIT_FSIZE, &small);
    return WriteCityList(list, kListName);
  });
  EXPECT_TRUE(WIFEXITED(end.status)) << end.status;
  EXPECT_EQ(end.error, std::errc::file_too_large);
  EXPECT_EQ(Read("CLcitylist.csv"), "earlier");
  EXPECT_EQ(Names(), std::vector<std::string>{"CLcitylist.csv"});
}

// Every signal that ends a process by default and that a handler can catch, the real-time ones
// included, removes the temporary file; SIGKILL, which none can catch, shows that the test
// reaches the moment when the temporary file exists.
TEST_F(CityListFile, FatalSignalDuringTheWriteLeavesOnlyTheEarlierFile) {
  std::vector<std::pair<int, bool>> cases;  // the signal, and whether a handler can catch it
  for (int signal_number : FatalSignalsToCatch()) cases.emplace_back(signal_number, true);
  ASSERT_GE(cases.size(), 20u);
  cases.emplace_back(SIGKILL, false);
  for (const auto& [signal_number, caught] : cases) {
    SCOPED_TRACE(testing::Message() << signal_number << " " << strsignal(signal_number));
    Write("CLcitylist.csv", "earlier");
    ChildEnd end = InChild([&] {
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      CatchFatalEvents();
      g_while_flushing = [&] { raise(signal_number); };
      return WriteCityList(StartCityList(), kListName);
    });
    EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == signal_number) << end.status;
    EXPECT_EQ(Read("CLcitylist.csv"), "earlier");
    // What no handler can catch leaves its temporary file, but never a partial city list.
    EXPECT_EQ(Names().size(), caught ? 1u : 2u);
    for (const std::string& name : Names()) {
      if (name != "CLcitylist.csv") fs::remove(name);
    }
  }
}

}  // namespace
