// io_floor FILE: the I/O of an Opwalk run with no walk. It loads FILE whole
// into one block, as Opwalk does, and writes it to "!codes.zzz" in one go. The
// whole-run benchmark times Opwalk against it.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file_buffer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("Usage: io_floor FileName\n", stderr);
    return 2;
  }
  const auto loaded = opwalk::app::LoadFile(argv[1]);
  if (!loaded.ok()) {
    std::fprintf(stderr, "io_floor: %s: %s\n", argv[1],
                 opwalk::app::platform::ErrorText(loaded.error).c_str());
    return 1;
  }
  const opwalk::app::FileBuffer& buffer = loaded.value;
  std::FILE* out = std::fopen("!codes.zzz", "wb");
  if (!out || std::fwrite(buffer.data(), 1, buffer.size(), out) != buffer.size() || std::fclose(out) != 0) {
    std::fprintf(stderr, "io_floor: !codes.zzz: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
