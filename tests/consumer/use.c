/* A C program of someone else's that uses the installed walker library
 * through opwalk/opwalk.h; built with one command,
 *   cc use.c $(pkg-config --cflags --libs opwalk)
 * Usage: use VERSION. Exits 0 when every answer is right and the library says
 * it is VERSION. */
#include <opwalk/opwalk.h>
#include <opwalk/version.h>

#include <stdio.h>
#include <string.h>

struct counted {
  size_t bytes;
  size_t spans;
};

static int count_span(const uint8_t* bytes, size_t count, void* context) {
  struct counted* counted = (struct counted*)context;
  (void)bytes;
  counted->bytes += count;
  counted->spans += 1;
  return 1;
}

struct starts {
  uint64_t list[8];
  size_t count;
  uint64_t end;
};

static int keep_starts(const uint64_t* starts, size_t count, void* context) {
  struct starts* kept = (struct starts*)context;
  size_t i;
  for (i = 0; i < count && kept->count < 8; ++i) kept->list[kept->count++] = starts[i];
  kept->end = starts[count];
  return 1;
}

static int refuse(const uint8_t* bytes, size_t count, void* context) {
  (void)bytes;
  (void)count;
  (void)context;
  return 0;
}

int main(int argc, char** argv) {
  static const uint8_t test[] = {0x66, 0xF7, 0x84, 0x24, 0x10, 0x00, 0x00, 0x00, 0x34, 0x12};
  uint8_t buffer[3 + OPWALK_SLACK_BYTES] = {0x90, 0xB8, 0x01}; /* the last runs into the slack */
  uint8_t lengths[sizeof test];
  struct opwalk_parts parts;
  struct counted counted = {0, 0};
  static const uint8_t code[] = {0x55, 0x8B, 0xEC, 0x66, 0xB8,
                                 0x34, 0x12, 0xB8, 0x01}; /* the last runs past */
  struct starts kept = {{0}, 0, 0};
  uint64_t into[3];
  int right = 1;

  right &= opwalk_instruction_length(test, sizeof test, 4) == 10;
  right &= opwalk_instruction_length(test, 9, 4) == 0;
  right &= opwalk_instruction_length(test, sizeof test, 3) == 0;

  right &= opwalk_parts(test, sizeof test, 4, &parts) == 10;
  right &= parts.length == 10 && parts.prefix_count == 1 && parts.operand_width == 2 &&
           parts.address_width == 4 && parts.opcode == 0xF7 && parts.modrm_offset == 2 &&
           parts.sib_offset == 3 && parts.field_offset == 4 && parts.field_size == 4 &&
           parts.immediate_offset == 8 && parts.immediate_size == 2;

  memset(lengths, 0xEE, sizeof lengths);
  right &= opwalk_lengths_at_every_offset(test, sizeof test, 4, lengths) == 1;
  /* From 84 on: its 4-byte immediate would run past the end; 34 12 is XOR AL, 12;
   * 12 alone lacks its ModR/M byte. */
  right &= lengths[0] == 10 && lengths[1] == 0 && lengths[8] == 2 && lengths[9] == 0;
  right &= opwalk_lengths_at_every_offset(test, sizeof test, 8, lengths) == 0;

  right &= opwalk_walk(buffer, 3, 4, count_span, &counted) == 1 && counted.bytes == 6;
  right &= opwalk_walk(buffer, 3, 4, refuse, NULL) == 0;
  buffer[3 + 5] = 1; /* the slack must be zero */
  right &= opwalk_walk(buffer, 3, 4, count_span, &counted) == 0;

  right &= opwalk_instruction_starts(code, sizeof code, 4, keep_starts, &kept) == 1;
  right &= kept.count == 4 && kept.list[0] == 0 && kept.list[1] == 1 && kept.list[2] == 3 &&
           kept.list[3] == 7 && kept.end == 12;
  /* Two starts at a time, and where the next call goes on. */
  right &= opwalk_instruction_starts_into(code, sizeof code, 4, 0, into, 3) == 2 && into[0] == 0 &&
           into[1] == 1 && into[2] == 3;
  right &= opwalk_instruction_starts_into(code, sizeof code, 4, 3, into, 3) == 2 && into[0] == 3 &&
           into[1] == 7 && into[2] == 12;
  right &= opwalk_instruction_starts_into(code, sizeof code, 4, 12, into, 3) == 0;
  /* The _mode forms: the own tables' as the widths, an exact mode, and a value that is no mode. */
  {
    static const uint8_t missing[] = {0x06, 0x06}; /* PUSH ES, which 64-bit code lacks */
    uint8_t invalid[2 + OPWALK_SLACK_BYTES] = {0x06, 0x06};
    struct opwalk_measured measured = opwalk_decode_length(test, 9, OPWALK_MODE_OWN32);
    struct opwalk_decoded_parts decoded;
    right &= measured.status == OPWALK_NEEDS_MORE_BYTES && measured.length == 0;
    right &= opwalk_instruction_length_mode(test, sizeof test, OPWALK_MODE_OWN32) == 10;
    right &= opwalk_parts_mode(test, sizeof test, OPWALK_MODE_OWN32, &decoded) == 10;
    right &= decoded.status == OPWALK_COMPLETE && decoded.parts.opcode == 0xF7 &&
             decoded.parts.sib_offset == 3 && decoded.map == OPWALK_MAP_ONE_BYTE &&
             decoded.encoding == OPWALK_ENCODING_NONE && !decoded.relative;
    right &= opwalk_lengths_at_every_offset_mode(test, sizeof test, OPWALK_MODE_OWN32, lengths) == 1 &&
             lengths[0] == 10 && lengths[9] == 0;
    right &= opwalk_decode_length(missing, 1, OPWALK_MODE_EXACT64).status == OPWALK_INVALID;
    counted.bytes = 0;
    right &=
        opwalk_walk_mode(invalid, 2, OPWALK_MODE_EXACT64, count_span, &counted) == 1 && counted.bytes == 2;
    right &= opwalk_decode_length(test, sizeof test, 6).status == OPWALK_INVALID;
    right &= opwalk_walk_mode(invalid, 2, 0, count_span, &counted) == 0;
    right &= opwalk_max_slack_taken(OPWALK_MODE_EXACT64) == 9 && opwalk_max_slack_taken(6) == 0;
    kept.count = 0; /* each invalid byte a start of its own */
    right &= opwalk_instruction_starts_mode(missing, sizeof missing, OPWALK_MODE_EXACT64, keep_starts,
                                            &kept) == 1 &&
             kept.count == 2 && kept.list[0] == 0 && kept.list[1] == 1 && kept.end == 2;
    right &=
        opwalk_instruction_starts_into_mode(missing, sizeof missing, OPWALK_MODE_EXACT64, 0, into, 3) == 2 &&
        into[0] == 0 && into[1] == 1 && into[2] == 2;
    right &= opwalk_instruction_starts_mode(missing, sizeof missing, 6, keep_starts, &kept) == 0;
  }

  right &= argc == 2 && strcmp(opwalk_version(), argv[1]) == 0; /* the version it was given */
  right &= strcmp(opwalk_version(), OPWALK_VERSION) == 0;       /* and its header says */

  puts(right ? "C consumer: right" : "C consumer: WRONG");
  return right ? 0 : 1;
}
