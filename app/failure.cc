// Quoting follows `ls --quoting-style=shell-escape`: a name with nothing to
// quote is shown as it is; otherwise its plain stretches go inside '...', a
// quote as \', and each run of bytes to quote inside one $'...', as \n, \t and
// the like or as octal: $'\302\233' for the two bytes of U+009B.
#include "failure.h"

#include <cstdint>
#include <cstdio>

namespace opwalk::app {
namespace {

// The length (1 to 4) of the UTF-8 character that `text` starts with, and its
// code point; 0 when the bytes are no such character: a stray continuation
// byte, a cut-off sequence, an overlong form, a surrogate, or past U+10FFFF.
std::size_t Utf8Character(const unsigned char* text, std::size_t available, char32_t* codePoint) {
  const unsigned char first = text[0];
  if (first < 0x80) {
    *codePoint = first;
    return 1;
  }
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    if (first == 0xE0) low = 0xA0;   // no overlong forms
    if (first == 0xED) high = 0x9F;  // no surrogates
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;   // no overlong forms
    if (first == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (available < length || text[1] < low || text[1] > high) return 0;
  char32_t value = first & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (text[i] & 0x3F);
  }
  *codePoint = value;
  return length;
}

// The C0 and C1 control characters and DEL, which terminals act on, and the
// line and paragraph separators, which some tools take for line ends.
bool IsQuoted(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

std::string QuoteName(const std::string& name) {
  enum class State { InQuotes, InEscapes, Outside };
  State state = State::InQuotes;
  std::string quoted = "'";
  bool plain = true;
  const auto* const bytes = reinterpret_cast<const unsigned char*>(name.data());
  for (std::size_t at = 0; at < name.size();) {
    char32_t c = 0;
    std::size_t length = Utf8Character(bytes + at, name.size() - at, &c);
    if (length == 0 || IsQuoted(c)) {
      plain = false;
      length = length == 0 ? 1 : length;  // a byte that is no character is quoted alone
      if (state != State::InEscapes) quoted += state == State::InQuotes ? "'$'" : "$'";
      state = State::InEscapes;
      for (std::size_t i = at; i < at + length; ++i) {
        static constexpr char Named[] = "abtnvfr";  // \a is 7, \r is 13
        const unsigned char byte = bytes[i];
        if (byte >= 7 && byte <= 13) {
          quoted += {'\\', Named[byte - 7]};
        } else {
          quoted += {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
                     static_cast<char>('0' + (byte & 7))};
        }
      }
    } else if (c == '\'') {
      if (state != State::Outside) quoted += '\'';
      quoted += "\\'";
      state = State::Outside;
    } else {
      if (state == State::InEscapes) quoted += "''";
      if (state == State::Outside) quoted += '\'';
      state = State::InQuotes;
      quoted.append(name, at, length);
    }
    at += length;
  }
  if (plain) return name;
  if (state != State::Outside) quoted += '\'';
  return quoted;
}

}  // namespace

int Fail(const char* program, const std::string& what, const std::string& reason) {
  std::fprintf(stderr, "%s: %s: %s\n", program, QuoteName(what).c_str(), reason.c_str());
  return 1;
}

int Fail(const char* program, const std::string& what, platform::Error error) {
  return Fail(program, what, platform::ErrorText(error));
}

}  // namespace opwalk::app
