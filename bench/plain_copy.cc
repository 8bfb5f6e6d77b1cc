// plain_copy FILE: the plain way to do an Opwalk run's I/O with no walk. It
// reads FILE whole into one fresh heap block (malloc, as a program that knows
// nothing of pages would) and writes it to "!codes.zzz". The whole-run
// benchmark measures Opwalk's time as a fraction of this one's.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("Usage: plain_copy FileName\n", stderr);
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in || std::fseek(in, 0, SEEK_END) != 0) {
    std::fprintf(stderr, "plain_copy: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  const long length = std::ftell(in);
  std::rewind(in);
  auto* block = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(length) + 32));
  if (!block || length < 0 ||
      std::fread(block, 1, static_cast<std::size_t>(length), in) != static_cast<std::size_t>(length)) {
    std::fprintf(stderr, "plain_copy: %s: cannot read it whole\n", argv[1]);
    return 1;
  }
  std::fclose(in);
  std::FILE* out = std::fopen("!codes.zzz", "wb");
  if (!out ||
      std::fwrite(block, 1, static_cast<std::size_t>(length), out) != static_cast<std::size_t>(length) ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "plain_copy: !codes.zzz: %s\n", std::strerror(errno));
    return 1;
  }
  std::free(block);
  return 0;
}
