/* The walker from C (C99 and later; also usable from C++): plain types and
 * functions, each a thin layer over the C++ function of opwalk/walker.h that
 * it names. Every function takes default_width 4 for the 32-bit mode or 2 for
 * the 16-bit mode of the walk's own tables, and refuses any other width
 * without reading a byte; its _mode form takes one of the OPWALK_MODE_ values
 * instead, and refuses any other value the same way.
 *
 * NULL: a pointer may be NULL where its count is 0 (no byte is read or written
 * through it). A NULL where bytes or a result are needed is refused with the
 * function's failure value, and never read or written through:
 *
 *   function                          NULL allowed               else returns
 *   opwalk_instruction_length(_mode)  code, when available is 0  0
 *   opwalk_decode_length              code, when available is 0  OPWALK_INVALID, length 0
 *   opwalk_parts(_mode)               code, when available is 0  0 (*out untouched)
 *   opwalk_lengths_at_every_offset    code and lengths, count 0  0 (nothing written)
 *     (and its _mode form)
 *   opwalk_instruction_starts(_mode)  code, when count is 0      0 (nothing handed)
 *                                     context, always
 *   opwalk_instruction_starts_into    code, when count is 0      0 (nothing written)
 *     (and its _mode form)
 *   opwalk_walk(_mode)                buffer, when length is 0   0 (nothing walked)
 *                                     context, always
 *   opwalk_parts_at_every_offset      code and records, count 0  0 (nothing written)
 *
 * out of opwalk_parts(_mode), take of opwalk_instruction_starts(_mode), starts
 * of opwalk_instruction_starts_into(_mode) and write of opwalk_walk(_mode) are never
 * allowed to be NULL. opwalk_max_slack_taken and opwalk_version take no
 * pointer, and opwalk_version never returns NULL.
 *
 * Link with the library as pkg-config says: cc use.c $(pkg-config --cflags --libs opwalk)
 */
#ifndef OPWALK_OPWALK_H
#define OPWALK_OPWALK_H

#include <stddef.h>
#include <stdint.h>

#include "opwalk/export.h" /* OPWALK_API */

#ifdef __cplusplus
extern "C" {
#endif

/* The zero bytes that opwalk_walk needs after the file (opwalk::SlackBytes). */
#define OPWALK_SLACK_BYTES 32

/* What an instruction is made of (opwalk::InstructionParts): offsets are
 * counted from its first byte, and a size or an offset of 0 means that the
 * part is missing. When length is 0 the other members carry no promise. */
struct opwalk_parts {
  size_t length;       /* 0: the instruction needs more than `available` bytes */
  size_t prefix_count; /* prefix bytes before the opcode */
  int operand_width;   /* after the prefixes: 2 or 4 */
  int address_width;   /* after the prefixes: 2 or 4 */
  unsigned opcode;     /* 00-FF, or 0x0F00 plus the byte after 0F */
  uint16_t flags;      /* the opcode's table word, with what the ModR/M byte added */
  size_t modrm_offset; /* the ModR/M byte; 0: none */
  size_t sib_offset;   /* the SIB byte; 0: none */
  size_t field_offset; /* the two-byte field or the address field */
  size_t field_size;   /* 0: none */
  size_t immediate_offset;
  size_t immediate_size; /* 0: none */
};

/* The length in bytes of the instruction at `code`; 0 when it needs more than
 * `available` bytes, and for a NULL code. Reads no byte at or past
 * code + available. */
OPWALK_API size_t opwalk_instruction_length(const uint8_t* code, size_t available, int default_width);

/* Fills *out with the parts of the instruction at `code`, bounded as
 * opwalk_instruction_length is, and returns out->length. Returns 0, having
 * written nothing, for a width other than 4 or 2, a NULL out, or a NULL code
 * with bytes available. The function shares its name
 * with the struct, as stat does; g++ -Wshadow would say so to every C++ file
 * that includes this header. */
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#endif
OPWALK_API size_t opwalk_parts(const uint8_t* code, size_t available, int default_width,
                               struct opwalk_parts* out);
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

/* lengths[i] = opwalk_instruction_length(code + i, count - i, default_width)
 * for every i below count, or 0 where that is above 255. Returns 1; returns 0,
 * having written nothing, for a width other than 4 or 2, or for a NULL code or
 * lengths with a count above 0. */
OPWALK_API int opwalk_lengths_at_every_offset(const uint8_t* code, size_t count, int default_width,
                                              uint8_t* lengths);

/* Receives instruction starts, offsets from the first byte of the code, in
 * order: starts[0] to starts[count - 1] (count is at least 1), and in
 * starts[count] where the last of them ends. Returns nonzero to go on, 0 to
 * stop. */
typedef int (*opwalk_starts_fn)(const uint64_t* starts, size_t count, void* context);

/* Hands every instruction start of the `count` bytes at `code` to `take` with
 * `context`, in blocks of up to 4096, as opwalk_walk splits a file of those
 * bytes; the last instruction, when it runs past code + count, is completed
 * from zero bytes. Reads nothing at or past code + count. Returns 1; 0 when
 * the width is wrong, `take` is NULL or `code` is NULL with a count above 0
 * (having handed nothing), or when `take` stopped it. (opwalk::InstructionStarts) */
OPWALK_API int opwalk_instruction_starts(const uint8_t* code, size_t count, int default_width,
                                         opwalk_starts_fn take, void* context);

/* The same starts written to `starts`, from the start `from` on (0, or where
 * an earlier call stopped): n of them, as `capacity` leaves room for, and in
 * starts[n] where the last of them ends, the `from` of the next call. Returns
 * n; 0, having written nothing, when from >= count, capacity < 2, `starts` or
 * `code` is NULL, or the width is wrong. (opwalk::InstructionStartsInto) */
OPWALK_API size_t opwalk_instruction_starts_into(const uint8_t* code, size_t count, int default_width,
                                                 size_t from, uint64_t* starts, size_t capacity);

/* Receives the walked bytes in order, in spans that each end at an
 * instruction boundary. Returns nonzero to go on, 0 to stop the walk. */
typedef int (*opwalk_write_fn)(const uint8_t* bytes, size_t count, void* context);

/* Walks the file of `length` bytes at the start of `buffer`, which must be
 * followed by OPWALK_SLACK_BYTES zero bytes, and hands every walked byte to
 * `write` with `context`: the whole file, then the slack bytes that its last
 * instruction took. Returns 1; 0 when the slack is not zero or the width is
 * wrong (having walked nothing), or when `write` stopped the walk. A NULL
 * buffer with a length of 0 is an empty file: 1, and nothing written. A NULL
 * write returns 0. */
OPWALK_API int opwalk_walk(const uint8_t* buffer, size_t length, int default_width, opwalk_write_fn write,
                           void* context);

/* ---- Modes: the own tables in 16 and 32 bits, the exact tables in 16, 32
 * and 64 bits (opwalk::Mode). OPWALK_MODE_OWN32 gives exactly what
 * default_width 4 gives, and OPWALK_MODE_OWN16 what 2 gives. The exact tables
 * may find no instruction where one begins: the walk then steps over that
 * byte alone, and the lengths are 0 there. */
#define OPWALK_MODE_OWN16 1
#define OPWALK_MODE_OWN32 2
#define OPWALK_MODE_EXACT16 3
#define OPWALK_MODE_EXACT32 4
#define OPWALK_MODE_EXACT64 5

/* What a bounded decoding found (opwalk::DecodeStatus). */
#define OPWALK_COMPLETE 0         /* an instruction of the given length */
#define OPWALK_NEEDS_MORE_BYTES 1 /* it runs past the bytes available */
#define OPWALK_INVALID 2          /* no instruction of this mode begins so; or no mode */

/* A bounded decoding's answer (opwalk::Measured): length is the instruction's
 * when status is OPWALK_COMPLETE, and 0 otherwise. */
struct opwalk_measured {
  int status;
  size_t length;
};

/* The prefix that carries an instruction's extended fields (opwalk::EncodingPrefix). */
#define OPWALK_ENCODING_NONE 0
#define OPWALK_ENCODING_REX 1  /* 40-4F directly before the opcode, in 64-bit code */
#define OPWALK_ENCODING_VEX2 2 /* C5 and 1 byte */
#define OPWALK_ENCODING_VEX3 3 /* C4 and 2 bytes */
#define OPWALK_ENCODING_EVEX 4 /* 62 and 3 bytes */
#define OPWALK_ENCODING_XOP 5  /* 8F and 2 bytes */

/* The opcode map (opwalk::OpcodeMap), numbered as VEX, EVEX and XOP number them. */
#define OPWALK_MAP_ONE_BYTE 0
#define OPWALK_MAP_0F 1
#define OPWALK_MAP_0F38 2
#define OPWALK_MAP_0F3A 3
#define OPWALK_MAP_5 5 /* EVEX only */
#define OPWALK_MAP_6 6 /* EVEX only */
#define OPWALK_MAP_XOP8 8
#define OPWALK_MAP_XOP9 9
#define OPWALK_MAP_XOPA 10
#define OPWALK_MAP_0F0F 15 /* 3DNow!: the opcode byte comes after the operands */

/* The parts of an instruction in a mode (opwalk::DecodedParts, whose comment
 * says what each member means in the exact tables): struct opwalk_parts, and
 * the decoding's status, the REX byte or VEX, EVEX or XOP prefix, the opcode
 * map and whether the field is a relative branch displacement. When status is
 * not OPWALK_COMPLETE every other member is 0. */
struct opwalk_decoded_parts {
  struct opwalk_parts parts;
  int status;             /* OPWALK_COMPLETE, OPWALK_NEEDS_MORE_BYTES or OPWALK_INVALID */
  int encoding;           /* OPWALK_ENCODING_ */
  size_t encoding_offset; /* its first byte's offset */
  size_t encoding_size;   /* 0: none */
  int map;                /* OPWALK_MAP_ */
  int relative;           /* 1: the field is a branch displacement from the next instruction */
};

/* opwalk_instruction_length in a mode: 0 also where the exact tables find the
 * instruction invalid, and for a NULL code. */
OPWALK_API size_t opwalk_instruction_length_mode(const uint8_t* code, size_t available, int mode);

/* The instruction at `code` with what a length of 0 means: its status and its
 * length. Reads no byte at or past code + available. A mode that is none of
 * the five gives OPWALK_INVALID, and so does a NULL code with bytes available. */
OPWALK_API struct opwalk_measured opwalk_decode_length(const uint8_t* code, size_t available, int mode);

/* Fills *out with the parts of the instruction at `code` in a mode, bounded as
 * opwalk_instruction_length_mode is, and returns out->parts.length. Returns 0,
 * having written nothing, for a value that is no mode, a NULL out, or a NULL
 * code with bytes available. */
OPWALK_API size_t opwalk_parts_mode(const uint8_t* code, size_t available, int mode,
                                    struct opwalk_decoded_parts* out);

/* opwalk_lengths_at_every_offset in a mode: 0 also where the exact tables find
 * the instruction invalid. NULL as for opwalk_lengths_at_every_offset. */
OPWALK_API int opwalk_lengths_at_every_offset_mode(const uint8_t* code, size_t count, int mode,
                                                   uint8_t* lengths);

/* opwalk_instruction_starts in a mode: in the exact tables, the starts of the
 * exact walk, which steps over an invalid byte alone. NULL as for
 * opwalk_instruction_starts. */
OPWALK_API int opwalk_instruction_starts_mode(const uint8_t* code, size_t count, int mode,
                                              opwalk_starts_fn take, void* context);

/* opwalk_instruction_starts_into in a mode. NULL as for
 * opwalk_instruction_starts_into. */
OPWALK_API size_t opwalk_instruction_starts_into_mode(const uint8_t* code, size_t count, int mode,
                                                      size_t from, uint64_t* starts, size_t capacity);

/* opwalk_walk in a mode: an invalid byte is walked as an instruction of its own.
 * NULL as for opwalk_walk. */
OPWALK_API int opwalk_walk_mode(const uint8_t* buffer, size_t length, int mode, opwalk_write_fn write,
                                void* context);

/* The most slack bytes the last instruction takes in a mode (opwalk::MaxSlackTakenIn):
 * what opwalk_walk_mode writes past the file; 0 for a value that is no mode. */
OPWALK_API size_t opwalk_max_slack_taken(int mode);

/* The library's version, "1.1.0": the same as the programs'. */
OPWALK_API const char* opwalk_version(void);

/* ---- The parts at every offset (opwalk::PartsAtEveryOffset, opwalk::OffsetParts):
 * for every offset, the instruction that would begin there, in 16 bytes with
 * no padding, so that an array of them can be read as rows of fixed-width
 * fields. Each member is the one of struct opwalk_decoded_parts from
 * opwalk_parts_mode at that offset, in one byte (table_flags in two, in the
 * machine's byte order):
 *
 *   byte  member            byte  member
 *    0    length             8    field_size
 *    1    prefix_count       9    immediate_offset
 *    2    encoding          10    immediate_size
 *    3    map               11    operand_width
 *    4    opcode            12    address_width
 *    5    modrm_offset      13    flags
 *    6    sib_offset        14    table_flags
 *    7    field_offset
 *
 * opcode is the opcode byte in its map (the low byte of parts.opcode); the
 * REX byte or VEX, EVEX or XOP prefix, when encoding names one, is at
 * prefix_count. Where flags has OPWALK_OFFSET_INVALID, OPWALK_OFFSET_CUT or
 * OPWALK_OFFSET_LONG, every other member is 0. */
struct opwalk_offset_parts {
  uint8_t length; /* 0: invalid, cut off, or longer than 255 bytes */
  uint8_t prefix_count;
  uint8_t encoding; /* OPWALK_ENCODING_ */
  uint8_t map;      /* OPWALK_MAP_ */
  uint8_t opcode;
  uint8_t modrm_offset; /* 0: none */
  uint8_t sib_offset;   /* 0: none */
  uint8_t field_offset;
  uint8_t field_size; /* 0: none */
  uint8_t immediate_offset;
  uint8_t immediate_size; /* 0: none */
  uint8_t operand_width;
  uint8_t address_width;
  uint8_t flags;        /* OPWALK_OFFSET_ */
  uint16_t table_flags; /* the own tables' word; 0 in the exact tables */
};

#define OPWALK_OFFSET_INVALID 0x01  /* status OPWALK_INVALID */
#define OPWALK_OFFSET_CUT 0x02      /* status OPWALK_NEEDS_MORE_BYTES: it runs past count */
#define OPWALK_OFFSET_RELATIVE 0x04 /* the field is a branch displacement */
#define OPWALK_OFFSET_LONG 0x08     /* complete, but longer than 255 bytes (own tables only) */

/* records[i] is the instruction that would begin at code + i, for every i
 * below count, as opwalk_parts_mode(code + i, count - i, mode) gives it.
 * Reads nothing at or past code + count. Returns 1; 0, having written
 * nothing, for a value that is no mode, or a NULL code or records with a
 * count above 0. */
OPWALK_API int opwalk_parts_at_every_offset(const uint8_t* code, size_t count, int mode,
                                            struct opwalk_offset_parts* records);

#ifdef __cplusplus
}
#endif

#endif /* OPWALK_OPWALK_H */
