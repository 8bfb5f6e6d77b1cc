// Opwalk and Oplist end to end on Windows: names in any language, the output's
// other names (hard links, short names, other spellings), the sharing rules,
// devices, and input from a named pipe.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include "run_tool.h"

namespace opwalk::test {
namespace {

const std::string Mov32 = std::string("\xB8\x01\x00\x00\x00", 5);  // B8 01 in the 32-bit mode

// A path from its UTF-8 spelling, as the programs take their arguments, and
// back (path::string() would give the ANSI code page's bytes).
fs::path Utf8Path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A handle closed when the object goes.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  void Close() {
    if (ok()) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// A named pipe, \\.\pipe\..., that a program opens by its name as its input,
// and that the test writes.
class NamedPipe {
 public:
  NamedPipe()
      : name_("\\\\.\\pipe\\opwalk-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
              std::to_string(++count_)),
        pipe_(::CreateNamedPipeW(Utf8Path(name_).wstring().c_str(),
                                 PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                 1 << 16, 1 << 16, 0, nullptr)),
        event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  bool ok() const { return pipe_.ok() && event_.ok(); }
  const std::string& name() const { return name_; }

  // Waits (at most 30 seconds) for the program to open the pipe, writes `data`
  // and closes it, so that the program reads `data` and then the end. Returns
  // false when the program never came, or stopped reading.
  bool Feed(const std::string& data) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_.get();
    if (!::ConnectNamedPipe(pipe_.get(), &overlapped)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_IO_PENDING) {
        if (!Finish(&overlapped)) return false;
      } else if (error != ERROR_PIPE_CONNECTED) {
        return false;
      }
    }
    for (std::size_t done = 0; done < data.size();) {
      overlapped = OVERLAPPED{};
      overlapped.hEvent = event_.get();
      DWORD wrote = 0;
      const auto want = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1 << 16));
      if (!::WriteFile(pipe_.get(), data.data() + done, want, &wrote, &overlapped)) {
        if (::GetLastError() != ERROR_IO_PENDING || !Finish(&overlapped, &wrote)) return false;
      }
      done += wrote;
    }
    ::FlushFileBuffers(pipe_.get());  // until the program has read it all
    pipe_.Close();                    // the program reads the end
    return true;
  }

 private:
  bool Finish(OVERLAPPED* overlapped, DWORD* count = nullptr) {
    DWORD ignored = 0;
    if (::WaitForSingleObject(event_.get(), 30000) != WAIT_OBJECT_0) {
      ::CancelIoEx(pipe_.get(), overlapped);
      ::GetOverlappedResult(pipe_.get(), overlapped, &ignored, TRUE);
      return false;
    }
    return ::GetOverlappedResult(pipe_.get(), overlapped, count ? count : &ignored, FALSE) != 0;
  }

  static inline int count_ = 0;
  std::string name_;
  Handle pipe_;
  Handle event_;
};

class WindowsTest : public ToolTest {
 protected:
  WindowsTest() : ToolTest(OPWALK_EXE) {}
};

TEST_F(WindowsTest, ANameInAnyLanguageWalks) {
  const std::string name =
      "\xC3\x9Cn\xC3\xAF"
      "c\xC3\xB6"
      "d\xC3\xA9 \xE2\x9C\x93.exe";  // Ünïcödé ✓.exe
  WriteText(work() / Utf8Path(name), "\xB8\x01");
  const RunResult result = Run({name});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_EQ(ReadText(codes()), Mov32);
  EXPECT_EQ(Run(OPLIST_EXE, {name}).out, "00000000: B8 01 00 00 00\n");

  // A failure line shows the name as it was given, in UTF-8.
  const std::string missing = "\xE6\x96\x87\xE4\xBB\xB6.exe";  // 文件.exe
  ExpectFailure(Run({missing}), "Opwalk: " + missing + ": " + reason::NoSuchFile);
}

// Every other name of "!codes.zzz" is refused before it is emptied.
TEST_F(WindowsTest, TheOutputByAnyNameIsLeftUntouched) {
  WriteText(codes(), "\xB8\x01");
  const fs::path longLink = work() / "the output by a long name.zzz";
  fs::create_hard_link(codes(), work() / "hard");
  fs::create_hard_link(codes(), longLink);
  std::vector<std::string> inputs = {
      "hard",
      "..\\work\\!codes.zzz",
      "../work/hard",
      "!CODES.ZZZ",
      ".\\!Codes.Zzz",
      "!codes.zzz.",
      Utf8(fs::absolute(codes())),
      "\\\\?\\" + Utf8(fs::absolute(codes())),
  };

  // The short 8.3 name of the long hard link, where the file system gives one.
  wchar_t shortPath[MAX_PATH];
  const DWORD length = ::GetShortPathNameW(longLink.wstring().c_str(), shortPath, MAX_PATH);
  const fs::path shortName = fs::path(std::wstring(shortPath, length < MAX_PATH ? length : 0)).filename();
  const bool hasShortName = !shortName.empty() && shortName != longLink.filename();
  if (hasShortName) inputs.push_back(Utf8(shortName));

  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    ExpectFailure(Run({input}), "Opwalk: " + input + ": Is the output file !codes.zzz");
    EXPECT_EQ(ReadText(codes()), "\xB8\x01");
  }
  if (!hasShortName) GTEST_SKIP() << "other names checked, but this file system gives no short 8.3 names";
}

// The input is opened sharing reading and writing: a file another program
// reads or writes while sharing it walks; one it holds without sharing fails,
// in one line, and leaves "!codes.zzz" empty as any unreadable input does.
TEST_F(WindowsTest, AnInputHeldByAnotherProgramWalksUnlessItSharesNothing) {
  const std::wstring input = (work() / "f").wstring();
  struct Case {
    DWORD access;
    DWORD share;
    bool walks;
  };
  const Case cases[] = {
      {GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {GENERIC_WRITE, FILE_SHARE_WRITE, false},
      {GENERIC_WRITE, 0, false},
      {GENERIC_READ, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("access " + std::to_string(c.access) + ", share " + std::to_string(c.share));
    WriteText(codes(), "earlier output");
    const Handle held(::CreateFileW(input.c_str(), c.access, c.share, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.ok());
    const RunResult result = Run({"f"});
    if (c.walks) {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.out + result.err, "");
      EXPECT_EQ(ReadText(codes()), Mov32);
    } else {
      ExpectFailure(result, "Opwalk: f: " + reason::Of(ERROR_SHARING_VIOLATION));
      EXPECT_EQ(ReadText(codes()), "");
    }
  }
}

TEST_F(WindowsTest, AReadOnlyOutputFailsAndStaysAsItWas) {
  WriteText(codes(), "earlier output");
  ASSERT_TRUE(::SetFileAttributesW(codes().wstring().c_str(), FILE_ATTRIBUTE_READONLY));
  if (Handle(::CreateFileW(codes().wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           0, nullptr))
          .ok()) {
    ::SetFileAttributesW(codes().wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
    GTEST_SKIP() << "a read-only file opens for writing here (Wine run by root)";
  }
  ExpectFailure(Run({"f"}), "Opwalk: !codes.zzz: " + reason::Of(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadText(codes()), "earlier output");
  ::SetFileAttributesW(codes().wstring().c_str(), FILE_ATTRIBUTE_NORMAL);  // so that it can be removed
}

TEST_F(WindowsTest, ADirectoryAsInputFails) {
  fs::create_directory(work() / "dir");
  for (const std::string input : {"dir", "dir\\", ".", "..\\work"}) {
    SCOPED_TRACE(input);
    WriteText(codes(), "earlier output");
    ExpectFailure(Run({input}), "Opwalk: " + input + ": " + reason::OpenDirectory);
    EXPECT_EQ(ReadText(codes()), "");
  }
}

// NUL, the device that reads as empty, by any spelling, in any directory.
TEST_F(WindowsTest, TheNulDeviceWalksAsAnEmptyFile) {
  fs::create_directory(work() / "dir");
  for (const std::string input : {"NUL", "nul", "\\\\.\\NUL", "dir\\NUL"}) {
    SCOPED_TRACE(input);
    WriteText(codes(), "earlier output");
    const RunResult result = Run({input});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(ReadText(codes()), "");

    const RunResult listed = Run(OPLIST_EXE, {input});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out + listed.err, "");
  }
}

TEST_F(WindowsTest, AnInputOnANamedPipeIsReadToItsEnd) {
  const std::string file = WritePipedFile();
  ASSERT_EQ(Run({"file"}).status, 0);
  const std::string fromFile = ReadText(codes());

  for (const std::string program : {OPWALK_EXE, OPLIST_EXE}) {
    SCOPED_TRACE(program);
    NamedPipe pipe;
    ASSERT_TRUE(pipe.ok());
    ToolRun run(program, {pipe.name()}, work(), scratch(), "piped");
    ASSERT_TRUE(run.started());
    EXPECT_TRUE(pipe.Feed(file));
    const RunResult result = run.Wait();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    if (program == OPWALK_EXE) {
      EXPECT_EQ(ReadText(codes()), fromFile);
    } else {
      EXPECT_EQ(result.out, Run(OPLIST_EXE, {"file"}).out);
    }
  }
}

// While one run holds "!codes.zzz" (here waiting for its input on a named
// pipe), another fails at once and touches nothing.
TEST_F(WindowsTest, ASecondRunFailsWhileTheFirstHoldsTheOutput) {
  WriteText(codes(), "earlier output");
  NamedPipe pipe;
  ASSERT_TRUE(pipe.ok());
  ToolRun first = Start("first", {pipe.name()});
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(WaitForTakenOutput()) << "the first run did not take the output";

  ExpectFailure(Start("second", {"-16", "f"}).Wait(), "Opwalk: !codes.zzz: In use by another run");
  EXPECT_EQ(ReadText(codes()), "");

  EXPECT_TRUE(pipe.Feed("\xB8\x01"));
  const RunResult result = first.Wait();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ReadText(codes()), Mov32);
}

// Another program holding "!codes.zzz" open for writing keeps a run out in the
// same way; one that only reads it, sharing reading, does not.
TEST_F(WindowsTest, AnOutputHeldByAnotherProgram) {
  WriteText(codes(), "earlier output");
  {
    const Handle writer(::CreateFileW(codes().wstring().c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
    ASSERT_TRUE(writer.ok());
    ExpectFailure(Run({"f"}), "Opwalk: !codes.zzz: In use by another run");
    EXPECT_EQ(ReadText(codes()), "earlier output");
  }
  const Handle reader(::CreateFileW(codes().wstring().c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(Run({"f"}).status, 0);
  EXPECT_EQ(ReadText(codes()), Mov32);
}

}  // namespace
}  // namespace opwalk::test
