#include "remote/cache.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "testing/child_process.h"
#include "testing/client_test.h"

namespace remote::cache {
namespace {

using client::app_state::User;
using encoding::decode;
using encoding::encode;
using fakes::from_hex;
using Strings = std::vector<std::string>;
using U64s = std::vector<std::uint64_t>;
using I32s = std::vector<std::int32_t>;

template <class T>
void expect_encoding(const T& value, const std::string& bytes) {
  EXPECT_EQ(encode(value), bytes);
  EXPECT_EQ(decode<T>(bytes), value);
  EXPECT_FALSE(decode<T>(bytes + '\0'));
  for (std::size_t size = 0; size < bytes.size(); ++size)
    EXPECT_FALSE(decode<T>(bytes.substr(0, size))) << size;
}

TEST(CacheEncoding, RecordsAndStrings) {
  expect_encoding(ObjectCache{"image/png", {0x89, 0x50, 0x4E}, 86400},
                  from_hex("09 69 6D 61 67 65 2F 70 6E 67 03 00 89 50 4E 02 80 51 01 00"));
  expect_encoding(fakes::kUser, from_hex("02 75 31 03 61 6E 6E 01 03 41 6E 6E 00"));
  expect_encoding(std::vector<User>(), from_hex("00"));
  expect_encoding(Strings{"a", "", "bc"}, from_hex("03 08 13 61 62 63"));
  expect_encoding(std::string(255, 'x'), from_hex("FF 06 FF") + std::string(255, 'x'));

  std::vector<User> users(9);
  users[1].admin = users[8].admin = true;
  expect_encoding(users, from_hex("09 0A0000 0A0000 0201 0A0000 0A0000"));
}

TEST(CacheEncoding, BytesTakeTheDensestPacking) {
  for (const auto& [bytes, hex] : std::initializer_list<std::pair<Bytes, std::string_view>>{
           {{1, 1}, "02 01 01"},
           {{1, 0, 1}, "03 0A 05"},
           {{3, 0, 1, 2, 3}, "05 06 93 03"},
           {{5, 4, 3, 1}, "04 04 89 01"},
           {{15, 1, 6}, "03 02 1F 06"},
           {{10, 11, 12, 13, 14}, "05 02 BA DC 0E"},
           {{10, 11, 12, 13, 14, 15}, "06 03 0A 4E CF"},
       }) {
    expect_encoding(bytes, from_hex(hex));
  }
}

TEST(CacheEncoding, IntegersTakeTheNarrowestWidth) {
  expect_encoding(U64s{1, 256}, from_hex("02 04 0100 0001"));
  expect_encoding(U64s{0, 1ull << 32}, from_hex("02 00 0000000000000000 0000000001000000"));
  expect_encoding(U64s{1000, 1001, 1000, 1000, 1000, 1001}, from_hex("06 05 E803000000000000 0A 22"));
  expect_encoding(I32s{7}, from_hex("01 04 07"));
  expect_encoding(I32s{-1, 1}, from_hex("02 00 FFFFFFFF 01000000"));
  expect_encoding(I32s{-2, 254, 0, 0, 0, 0}, from_hex("06 01 FEFFFFFF 0000 0001 0200 0200 0200 0200"));
  const I32s extremes{INT32_MIN, INT32_MAX, 0, 0, 0, 0};
  EXPECT_EQ(decode<I32s>(encode(extremes)), extremes);
}

TEST(CacheEncoding, HostileInputFailsBeforeAnythingIsBuilt) {
  EXPECT_FALSE(decode<Bytes>(from_hex("03 0B 00 00")));                            // No such packing.
  EXPECT_FALSE(decode<I32s>(from_hex("01 06 00")));                                // Narrower than a byte.
  EXPECT_FALSE(decode<std::string>(from_hex("01 FF")));                            // Not UTF-8.
  EXPECT_FALSE(decode<Strings>(from_hex("02 01 01 C3 A9")));                       // Splits a character.
  EXPECT_FALSE(decode<std::vector<User>>(from_hex("FF 00 0000000000010000 0A")));  // 2^40 records.
  EXPECT_FALSE(decode<Strings>(from_hex("02 FF 01 00 FFFFFFFFFFFFFFFF")));         // Lengths that sum to 0.
}

// The encoder allocates its output once, at the size that its columns say they need at most.
template <class T>
void expect_within_reserve(const T& value) {
  using Column = encoding::Column<T>;
  EXPECT_LE(encode(value).size(), Column::kMostFixed + Column::most(value));
}

TEST(CacheEncoding, OutputFitsWhatTheEncoderReserves) {
  expect_within_reserve(ObjectCache{std::string(300, 't'), Bytes(70000, 0x89), ~0ull});
  expect_within_reserve(Strings{std::string(255, 'x'), "", std::string(70000, 'y'), "a"});
  expect_within_reserve(Bytes{0, 255, 0, 255, 0, 255});
  expect_within_reserve(U64s{0, ~0ull, 1, 2, 3, 4});
  expect_within_reserve(U64s{1000, 1001, 1000, 1000, 1000, 1001});
  expect_within_reserve(I32s{INT32_MIN, INT32_MAX, 0, 0, 0, 0});
  expect_within_reserve(I32s{-2, 254, 0, 0, 0, 0});
  expect_within_reserve(std::vector<User>(9));
  expect_within_reserve(std::vector<Strings>{{}, {std::string(256, 'z')}, {"a", "b"}});
}

using Cache = fakes::ClientTest;

TEST_F(Cache, KeepsOneFilePerKeyAndLeavesDamagedOnesInPlace) {
  const auto file = data_root / "cache" / "ee11cbb19052e40b07aac0ca060c23ee";
  ASSERT_TRUE(cache_object("user", fakes::kUser));
  EXPECT_EQ(fakes::file_text(file), encode_user(fakes::kUser));
  EXPECT_EQ(get_cached_object<User>("user"), fakes::kUser);
  EXPECT_THAT(fakes::outcome_of(get_cached_object<User>("User")),
              testing::StartsWith("Cache Error: No such file"));

  ASSERT_TRUE(cache_object("user", Bytes{1}));
  EXPECT_EQ(get_cached_object<Bytes>("user"), Bytes{1});
  EXPECT_EQ(fakes::outcome_of(get_cached_object<User>("user")), "Cache Error: invalid cache entry");
  EXPECT_TRUE(remove_cache_file("user"));
  EXPECT_FALSE(remove_cache_file("user"));
}

// A read that waits for the disk holds no borrow meanwhile: a writer goes ahead of it, and so, with the
// writer-preferring lock, does every reader behind the writer.
TEST_F(Cache, AReadThatWaitsForTheDiskHoldsNoBorrow) {
  ASSERT_TRUE(cache_object("user", fakes::kUser));
  const fs::path file = cache_file_path(data_root / "cache", "user");
  const fakes::Strace strace(::getpid(), {"trace=openat", "inject=openat:delay_enter=3s"}, file);
  std::atomic<pid_t> reader_id = 0;
  std::atomic<bool> read = false;
  std::thread reader([&] {
    reader_id = ::gettid();
    EXPECT_EQ(get_cached_object<User>("user"), fakes::kUser);
    read = true;
  });
  // Stopped at the entry of its open of the file.
  const auto opening = [&] {
    if (reader_id == 0) return false;
    std::ifstream call(fmt::format("/proc/self/task/{}/syscall", reader_id.load()));
    std::string number;
    return call >> number && number == std::to_string(SYS_openat);
  };
  EXPECT_TRUE(fakes::eventually(opening));
  database::interface::borrow_data_mut()->settings.forceOffline = true;
  EXPECT_FALSE(read);
  reader.join();
}

// Rewriting what is there changes only the file's times, so a refresh leaves such a file alone.
TEST_F(Cache, RefreshWritesOnlyBytesThatDiffer) {
  const fs::path cache_dir = data_root / "cache";
  const fs::path file = cache_file_path(cache_dir, "game/g");
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  for (const std::string bytes : {"first", "first", "firs", "first\n", ""}) {
    const bool same = fs::exists(file) && fakes::file_text(file) == bytes;
    if (fs::exists(file)) fs::last_write_time(file, long_ago);
    ASSERT_TRUE(refresh_cache_file(cache_dir, "game/g", bytes));
    EXPECT_EQ(fakes::file_text(file), bytes);
    EXPECT_EQ(fs::last_write_time(file) == long_ago, same) << bytes;
  }
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_THAT(fakes::outcome_of(refresh_cache_file(cache_dir, "game/g", "x")),
              testing::StartsWith("Cache Error: Is a directory"));
}

// A listing spares the look at files that were not there; those it found are still left alone when they hold
// the bytes already.
TEST_F(Cache, ListingReadsFirstOnlyTheFilesItFound) {
  const fs::path cache_dir = data_root / "cache";
  const auto path = [&](std::string_view key) { return cache_file_path(cache_dir, key); };
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  fakes::put_file(path("same"), "same");
  fakes::put_file(path("changed"), "old");
  const CacheFolderListing listing(cache_dir);
  fakes::put_file(path("later"), "later");
  for (const char* key : {"same", "changed", "later"}) fs::last_write_time(path(key), long_ago);

  for (const auto& [key, bytes, kept] :
       std::initializer_list<std::tuple<std::string_view, std::string_view, bool>>{{"same", "same", true},
                                                                                   {"changed", "new", false},
                                                                                   {"later", "later", false},
                                                                                   {"absent", "x", false}}) {
    ASSERT_TRUE(listing.refresh(key, bytes)) << key;
    EXPECT_EQ(fakes::file_text(path(key)), bytes);
    EXPECT_EQ(fs::last_write_time(path(key)) == long_ago, kept) << key;
  }
  fs::remove_all(cache_dir);
  EXPECT_THAT(fakes::outcome_of(CacheFolderListing(cache_dir).refresh("same", "same")),
              testing::StartsWith("Cache Error: No such file"));
}

// A writer in a process of its own, which the test's strace slows or fails and which may be killed: the
// program again, running only this test, told by the environment where to write.
constexpr const char* kWriterFolder = "PELLUM_TEST_CACHE_WRITER";

class CacheFile : public fakes::SandboxTest {
 protected:
  CacheFile() {
    const char* folder = std::getenv(kWriterFolder);
    if (!folder) return;
    // Written only once strace is watching every thread.
    if (!fakes::eventually([] { return fakes::traced(::getpid()); })) std::_Exit(2);
    const Result<> written = write_cache_file(folder, "library", "the new copy");
    // By write(2), which strace leaves alone.
    std::ofstream(fs::path(folder) / "outcome") << fakes::outcome_of(written);
    std::_Exit(0);
  }

  std::unique_ptr<fakes::ChildProcess> start_writer() {
    ::setenv(kWriterFolder, cache_dir.c_str(), 1);
    // The writer ends without its destructors, or is killed: its own sandbox lies in this one, which goes.
    const fs::path writers = sandbox / "writer-tmp";
    fs::create_directories(writers);
    ::setenv("TMPDIR", writers.c_str(), 1);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::make_unique<fakes::ChildProcess>(
        std::vector<std::string>{fakes::this_executable(),
                                 fmt::format("--gtest_filter={}.{}", test->test_suite_name(), test->name())});
  }

  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(cache_dir)) found.push_back(entry.path().filename());
    return found;
  }

  const fs::path cache_dir = sandbox / "cache";
  const fs::path file = cache_file_path(cache_dir, "library");
};

TEST_F(CacheFile, AFullDiskLeavesThePreviousCopyAndSaysWhy) {
  fs::create_directories(cache_dir);
  ASSERT_TRUE(write_cache_file(cache_dir, "library", "the old copy"));
  const auto writer = start_writer();
  const fakes::Strace strace(writer->pid(), {"inject=pwrite64:error=ENOSPC"});
  EXPECT_EQ(writer->wait().code, 0);
  EXPECT_EQ(fakes::file_text(cache_dir / "outcome"), "Cache Error: No space left on device (os error 28)");
  EXPECT_EQ(fakes::file_text(file), "the old copy");
  EXPECT_THAT(names(), testing::UnorderedElementsAre(file.filename(), "outcome"));
}

TEST_F(CacheFile, AKillDuringTheWriteLeavesThePreviousCopy) {
  fs::create_directories(cache_dir);
  ASSERT_TRUE(write_cache_file(cache_dir, "library", "the old copy"));
  const auto writer = start_writer();
  fakes::Strace strace(writer->pid(), {"inject=pwrite64:delay_enter=60s"});
  // The writer is in its write: it has a file of its own, or has emptied the old one.
  ASSERT_TRUE(fakes::eventually([&] { return names().size() > 1 || fs::file_size(file) == 0; }));
  ::kill(writer->pid(), SIGKILL);
  strace.end();
  writer->wait();
  EXPECT_EQ(fakes::file_text(file), "the old copy");
}

}  // namespace
}  // namespace remote::cache
