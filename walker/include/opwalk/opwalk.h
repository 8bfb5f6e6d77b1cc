/* The walker from C (C99 and later; also usable from C++): plain types and
 * functions, each a thin layer over the C++ function of opwalk/walker.h that
 * it names. Every function takes default_width 4 for the 32-bit mode or 2 for
 * the 16-bit mode, and refuses any other width without reading a byte.
 *
 * NULL: a pointer may be NULL where its count is 0 (no byte is read or written
 * through it). A NULL where bytes or a result are needed is refused with the
 * function's failure value, and never read or written through:
 *
 *   function                          NULL allowed               else returns
 *   opwalk_instruction_length         code, when available is 0  0
 *   opwalk_parts                      code, when available is 0  0 (*out untouched)
 *   opwalk_lengths_at_every_offset    code and lengths, count 0  0 (nothing written)
 *   opwalk_walk                       buffer, when length is 0   0 (nothing walked)
 *                                     context, always
 *
 * out of opwalk_parts and write of opwalk_walk are never allowed to be NULL.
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

/* The library's version, "1.0.0": the same as the programs'. */
OPWALK_API const char* opwalk_version(void);

#ifdef __cplusplus
}
#endif

#endif /* OPWALK_OPWALK_H */
