// Reading a file into a FileBuffer, whatever size it says it has.
#include "file_buffer.h"

#include <gtest/gtest.h>

#include <random>

#include "opwalk/walker.h"
#include "run_tool.h"

namespace opwalk::test {
namespace {

// Every file is read whole, with the zero slack behind it, whether the first
// guess of its size is right, too small (the block grows, from the heap into
// mapped pages past 2 MiB) or too large.
TEST(FileBufferTest, ReadsTheWholeFileWhateverItsSizeGuess) {
  TempDirectory directory;
  ASSERT_FALSE(directory.path().empty());
  std::mt19937 generator(5);
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{32}, std::size_t{33}, std::size_t{4096},
        std::size_t{65536 + 7}, (std::size_t{2} << 20) - 40, (std::size_t{3} << 20) + 5}) {
    std::string content(size, '\0');
    for (char& c : content) c = static_cast<char>(generator() | 1);  // no zero byte to pass for slack
    const fs::path path = directory.path() / "file";
    WriteText(path, content);
    for (const std::uint64_t guess :
         {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{size} - 1, std::uint64_t{size},
          std::uint64_t{size} + 1, 2 * std::uint64_t{size} + 100, std::uint64_t{4096}}) {
      if (guess > std::uint64_t{size} * 2 + 100) continue;  // size - 1 of an empty file
      SCOPED_TRACE("a file of " + std::to_string(size) + " bytes, guessed at " + std::to_string(guess));
      const auto input = app::platform::OpenForReading(path.string());
      ASSERT_TRUE(input.ok());
      const auto read = app::ReadToEnd(input.value, guess);
      ASSERT_TRUE(read.ok()) << app::platform::ErrorText(read.error);
      const app::FileBuffer& buffer = read.value;
      ASSERT_EQ(buffer.size(), size);
      EXPECT_TRUE(std::equal(content.begin(), content.end(), buffer.data(),
                             [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; }));
      EXPECT_EQ(std::count(buffer.data() + size, buffer.data() + size + SlackBytes, 0),
                static_cast<std::ptrdiff_t>(SlackBytes));
    }
  }
}

TEST(FileBufferTest, AMissingFileFailsWithTheSystemsReason) {
  const auto read = app::LoadFile("no such file here");
  EXPECT_FALSE(read.ok());
  EXPECT_EQ(app::platform::ErrorText(read.error), app::platform::ErrorText(app::platform::Error::NotFound()));
}

}  // namespace
}  // namespace opwalk::test
