// The platform on Windows: file HANDLEs opened by their UTF-16 names, the
// arguments read from the wide command line, the system's messages in UTF-8,
// and VirtualAlloc for large blocks.
//
// Sharing. "!codes.zzz" is opened for writing while sharing only reading, so
// that no other process can open it for writing while a run holds it: a second
// run's open fails with a sharing violation, which is reported as "in use".
// The input is opened for reading while sharing reading and writing, so that
// an input that is "!codes.zzz" itself still opens beside the run's own handle
// and is refused by the same-file test; a file that another program holds open
// for writing without sharing fails to open, with the system's reason.
//
// At start (SetUpProcess), standard output and standard error are put in
// binary mode: what the programs print is the same bytes as on any other
// system, with LF line ends. Failure lines are UTF-8; when standard error is a
// console, its output code page is UTF-8 for the run, and put back at the end.
// A closed standard stream needs nothing more here: a file opened later is a
// new HANDLE, never one of the standard ones, and the C runtime opens no file
// descriptor for the programs.
#include "platform.h"

#ifndef NOMINMAX
#define NOMINMAX  // keep std::min and std::max from windows.h's macros
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace opwalk::app::platform {
namespace {

constexpr DWORD MaxTransferBytes = DWORD{1} << 30;  // per ReadFile or WriteFile

UINT ConsoleCodePage = 0;  // the console's output code page before this run, or 0

void RestoreConsoleCodePage() { ::SetConsoleOutputCP(ConsoleCodePage); }

// Binary mode for a standard stream that has a handle. One without has no
// file descriptor (the Universal C Runtime's _fileno gives -2), and _setmode
// on that would end the process through the invalid-parameter handler.
void SetBinaryMode(FILE* stream, DWORD standardHandle) {
  const HANDLE handle = ::GetStdHandle(standardHandle);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || _fileno(stream) < 0) return;
  _setmode(_fileno(stream), _O_BINARY);
}

Error LastError() { return Error{static_cast<std::uint32_t>(::GetLastError())}; }

HANDLE Handle(const File& file) { return reinterpret_cast<HANDLE>(file.handle()); }

File FromHandle(HANDLE handle) { return File(reinterpret_cast<std::intptr_t>(handle)); }

// UTF-8 to UTF-16. Returns false, with the last error set, when `text` is not
// UTF-8.
bool Widen(const std::string& text, std::wstring* wide) {
  wide->clear();
  if (text.empty()) return true;
  if (text.size() > INT_MAX) {
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  const int length = static_cast<int>(text.size());
  const int count = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (count == 0) return false;
  wide->resize(static_cast<std::size_t>(count));
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide->data(), count) ==
         count;
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Narrow(const wchar_t* wide, std::size_t size) {
  if (size == 0 || size > INT_MAX) return {};
  const int length = static_cast<int>(size);
  const int count = ::WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (count <= 0) return {};
  std::string text(static_cast<std::size_t>(count), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), count, nullptr, nullptr);
  return text;
}

bool IsDisk(const File& file) { return ::GetFileType(Handle(file)) == FILE_TYPE_DISK; }

}  // namespace

Error Error::NotFound() { return Error{ERROR_FILE_NOT_FOUND}; }
Error Error::NoMemory() { return Error{ERROR_NOT_ENOUGH_MEMORY}; }
Error Error::TooLarge() { return Error{ERROR_FILE_TOO_LARGE}; }
Error Error::InputOutput() { return Error{ERROR_IO_DEVICE}; }

std::string ErrorText(Error error) {
  wchar_t* message = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error.code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text = length != 0 ? Narrow(message, length) : std::string();
  if (message != nullptr) ::LocalFree(message);

  // One line: line ends inside become spaces; the final period and line end go.
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
  if (text.empty()) text = "Error " + std::to_string(error.code);
  return text;
}

Error SetUpProcess() {
  SetBinaryMode(stdout, STD_OUTPUT_HANDLE);
  SetBinaryMode(stderr, STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode)) {
    ConsoleCodePage = ::GetConsoleOutputCP();
    if (ConsoleCodePage != 0 && ConsoleCodePage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
      std::atexit(RestoreConsoleCodePage);
    }
  }
  return {};
}

std::vector<std::string> Arguments(int, char**) {
  // The C runtime's argv holds the arguments in the ANSI code page, which
  // loses any character outside it; the wide command line has them all.
  int count = 0;
  wchar_t** const wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Narrow(wide[i], std::wcslen(wide[i])));
  ::LocalFree(wide);
  return arguments;
}

Error File::Close() {
  if (handle_ == Closed) return {};
  const HANDLE handle = reinterpret_cast<HANDLE>(std::exchange(handle_, Closed));
  if (!::CloseHandle(handle)) return LastError();
  return {};
}

Result<File> OpenForReading(const std::string& path) {
  std::wstring wide;
  if (!Widen(path, &wide)) return {File(), LastError()};
  const HANDLE handle =
      ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {File(), LastError()};
  return {FromHandle(handle), {}};
}

File StandardOutput() { return FromHandle(::GetStdHandle(STD_OUTPUT_HANDLE)); }

Result<File> Duplicate(const File& file) {
  HANDLE copy = nullptr;
  const HANDLE process = ::GetCurrentProcess();
  if (!::DuplicateHandle(process, Handle(file), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return {File(), LastError()};
  }
  return {FromHandle(copy), {}};
}

LockedOutput OpenLockedOutput(const std::string& path) {
  LockedOutput output;
  std::wstring wide;
  if (!Widen(path, &wide)) {
    output.error = LastError();
    return output;
  }
  // OPEN_ALWAYS opens an existing file as it is, or creates it; the share mode
  // is the lock (see the top of this file).
  const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
      output.inUse = true;
    } else {
      output.error = Error{error};
    }
    return output;
  }
  output.created = ::GetLastError() != ERROR_ALREADY_EXISTS;
  output.file = FromHandle(handle);
  return output;
}

Result<bool> IsSameFile(const File& a, const File& b) {
  // Only files on a disk have an identity; a device or a pipe is no file.
  if (!IsDisk(a) || !IsDisk(b)) return {false, {}};
  FILE_ID_INFO first{};
  FILE_ID_INFO second{};
  if (::GetFileInformationByHandleEx(Handle(a), FileIdInfo, &first, sizeof first) &&
      ::GetFileInformationByHandleEx(Handle(b), FileIdInfo, &second, sizeof second)) {
    return {first.VolumeSerialNumber == second.VolumeSerialNumber &&
                std::memcmp(&first.FileId, &second.FileId, sizeof first.FileId) == 0,
            {}};
  }
  // Before Windows 8, and on file systems without 128-bit file identifiers.
  BY_HANDLE_FILE_INFORMATION firstInfo{};
  BY_HANDLE_FILE_INFORMATION secondInfo{};
  if (!::GetFileInformationByHandle(Handle(a), &firstInfo) ||
      !::GetFileInformationByHandle(Handle(b), &secondInfo)) {
    return {false, LastError()};
  }
  return {firstInfo.dwVolumeSerialNumber == secondInfo.dwVolumeSerialNumber &&
              firstInfo.nFileIndexHigh == secondInfo.nFileIndexHigh &&
              firstInfo.nFileIndexLow == secondInfo.nFileIndexLow,
          {}};
}

Result<std::uint64_t> SizeGuess(const File& file) {
  if (!IsDisk(file)) return {0, {}};
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(Handle(file), &size)) return {0, LastError()};
  return {size.QuadPart < 0 ? 0 : static_cast<std::uint64_t>(size.QuadPart), {}};
}

Result<std::size_t> Read(const File& file, std::uint8_t* bytes, std::size_t count) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count, MaxTransferBytes));
  if (!::ReadFile(Handle(file), bytes, want, &got, nullptr)) {
    const DWORD error = ::GetLastError();
    // A pipe whose writer has gone has ended.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return {0, {}};
    return {0, Error{error}};
  }
  return {got, {}};
}

Error Empty(const File& file) {
  if (!IsDisk(file)) return {};
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(Handle(file), start, nullptr, FILE_BEGIN) || !::SetEndOfFile(Handle(file))) {
    return LastError();
  }
  return {};
}

Error Write(const File& file, const std::uint8_t* bytes, std::size_t count) {
  while (count != 0) {
    DWORD wrote = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count, MaxTransferBytes));
    if (!::WriteFile(Handle(file), bytes, want, &wrote, nullptr)) return LastError();
    if (wrote == 0) return Error::InputOutput();
    bytes += wrote;
    count -= wrote;
  }
  return {};
}

// Committed pages, which the system zeroes as they are first touched, so that
// reading into them writes each page once.
std::uint8_t* MapPages(std::size_t size) {
  return static_cast<std::uint8_t*>(::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void UnmapPages(std::uint8_t* pages, std::size_t) { ::VirtualFree(pages, 0, MEM_RELEASE); }

std::uint8_t* RemapPages(std::uint8_t*, std::size_t, std::size_t) { return nullptr; }  // none on Windows

}  // namespace opwalk::app::platform
