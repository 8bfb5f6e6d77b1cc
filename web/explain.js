// What the page says about an instruction: its parts, named as Oplist --parts
// names them, and each part explained in words.

// The parts in the order of the encoding, with the legend's words.
export const Parts = [
  ['prefix', 'prefix bytes: segment, operand or address width, lock, repeat'],
  ['opcode', 'the opcode: one byte, or 0F and the next'],
  ['modrm', 'the ModR/M byte: the operands, and what follows'],
  ['sib', 'the SIB byte: scale, index and base'],
  ['field', 'displacement, branch target, memory offset, far pointer, or the two bytes of C2, CA, C8'],
  ['immediate', 'a constant operand'],
  ['slack', 'zero bytes past the end of the data, which complete the last instruction'],
];

// The bits of an opcode's table word that decide its length (opwalk/opcode_tables.h).
const HasModRM = 0x0002;
const AddrField = 0x0004;
const AddrByte = 0x0008;
const PtrField = 0x0010;
const ImmField = 0x0020;
const ImmByte = 0x0040;

const PrefixMeaning = {
  0x26: 'segment override: ES',
  0x2e: 'segment override: CS (before a conditional branch, a hint: not taken)',
  0x36: 'segment override: SS',
  0x3e: 'segment override: DS (before a conditional branch, a hint: taken)',
  0x64: 'segment override: FS',
  0x65: 'segment override: GS',
  0x66: 'operand-size override: switches the operand width between 32 and 16 bits',
  0x67: 'address-size override: switches the address width between 32 and 16 bits',
  0xf0: 'LOCK: the memory operand is read and written as one',
  0xf2: 'REPNE: repeats a string instruction (or selects another instruction of the 0F map)',
  0xf3: 'REP or REPE: repeats a string instruction (or selects another instruction of the 0F map)',
};

const Registers32 = ['EAX', 'ECX', 'EDX', 'EBX', 'ESP', 'EBP', 'ESI', 'EDI'];
const Registers16 = ['AX', 'CX', 'DX', 'BX', 'SP', 'BP', 'SI', 'DI'];
const Memory16 = ['BX+SI', 'BX+DI', 'BP+SI', 'BP+DI', 'SI', 'DI', 'BP', 'BX'];

export const hex = (value, digits = 2) => value.toString(16).toUpperCase().padStart(digits, '0');
export const hexBytes = (bytes) => Array.from(bytes, (byte) => hex(byte)).join(' ');
const bits = (value, count) => value.toString(2).padStart(count, '0');
const plural = (count, word) => `${count} ${word}${count === 1 ? '' : 's'}`;

export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

// The parts of an instruction of `parts.length` bytes as [name, from, to),
// in order, as Oplist --parts lists them; bytes at or past `inData` (the
// bytes the data holds from the instruction's start) are "slack" besides.
export function partRanges(parts) {
  const ranges = [];
  const add = (name, from, size) => {
    if (size > 0) ranges.push([name, from, from + size]);
  };
  add('prefix', 0, parts.prefixCount);
  add('opcode', parts.prefixCount, parts.opcode > 0xff ? 2 : 1);
  if (parts.modrmOffset) add('modrm', parts.modrmOffset, 1);
  if (parts.sibOffset) add('sib', parts.sibOffset, 1);
  add('field', parts.fieldOffset, parts.fieldSize);
  add('immediate', parts.immediateOffset, parts.immediateSize);
  return ranges;
}

// A little-endian value of `bytes`.
function little(bytes) {
  let value = 0;
  for (let i = bytes.length - 1; i >= 0; --i) value = value * 256 + bytes[i];
  return value;
}
function signed(bytes) {
  const value = little(bytes);
  const limit = 2 ** (8 * bytes.length);
  return value >= limit / 2 ? value - limit : value;
}
const signedHex = (value) => (value < 0 ? `-0x${hex(-value)}` : `0x${hex(value)}`);

function whatTheWordSays(flags) {
  const said = [];
  if (flags & HasModRM) said.push('a ModR/M byte follows');
  if (flags & PtrField) said.push('a two-byte field');
  if (flags & AddrField) said.push(flags & AddrByte ? 'a one-byte address field' : 'an address field of the address width');
  if (flags & ImmField) said.push(flags & ImmByte ? 'a one-byte immediate' : 'an immediate of the operand width');
  return said.length ? said.join(', ') : 'nothing follows the opcode';
}

function modrmText(byte, addressWidth) {
  const mod = byte >> 6;
  const reg = (byte >> 3) & 7;
  const rm = byte & 7;
  const fields = `mod ${bits(mod, 2)}, reg ${bits(reg, 3)}, rm ${bits(rm, 3)}`;
  const regText = `reg ${reg}: a register operand, or for some opcodes a digit that extends the opcode (/${reg})`;
  let rmText;
  if (mod === 3) {
    rmText = `mod 11: rm names a register (${Registers32[rm]} or ${Registers16[rm]} or a byte register), no memory operand`;
  } else if (addressWidth === 4) {
    const displacement = ['no displacement', 'a one-byte displacement', 'a four-byte displacement'][mod];
    if (rm === 4) rmText = `a memory operand with ${displacement}; rm 100: a SIB byte follows`;
    else if (mod === 0 && rm === 5) rmText = 'mod 00, rm 101: a memory operand at a four-byte address, no base register';
    else rmText = `a memory operand at [${Registers32[rm]}] with ${displacement}`;
  } else {
    const displacement = ['no displacement', 'a one-byte displacement', 'a two-byte displacement'][mod];
    if (mod === 0 && rm === 6) rmText = 'mod 00, rm 110: a memory operand at a two-byte address, no base register';
    else rmText = `a memory operand at [${Memory16[rm]}] with ${displacement} (16-bit addressing)`;
  }
  return `${fields}: ${rmText}; ${regText}.`;
}

function sibText(byte, mod) {
  const scale = byte >> 6;
  const index = (byte >> 3) & 7;
  const base = byte & 7;
  const indexText = index === 4 ? 'index 100: no index' : `index ${Registers32[index]} times ${2 ** scale}`;
  const baseText = base === 5 && mod === 0 ? 'base 101 with mod 00: no base, a four-byte displacement follows' : `base ${Registers32[base]}`;
  return `scale ${bits(scale, 2)}, index ${bits(index, 3)}, base ${bits(base, 3)}: ${indexText}, ${baseText}.`;
}

function fieldText(parts, bytes, offset) {
  const field = bytes.subarray(parts.fieldOffset, parts.fieldOffset + parts.fieldSize);
  const size = plural(parts.fieldSize, 'byte');
  const opcode = parts.opcode;
  if (parts.modrmOffset) return `displacement, ${size}: ${signedHex(signed(field))}, added to the address.`;
  if (opcode >= 0xa0 && opcode <= 0xa3) return `memory offset, ${size}: the operand is at 0x${hex(little(field))}.`;
  if (opcode === 0x9a || opcode === 0xea) {
    const pointer = field.subarray(0, field.length - 2);
    return `far pointer, ${size}: offset 0x${hex(little(pointer))}, then segment 0x${hex(little(field.subarray(-2)), 4)}.`;
  }
  if (opcode === 0xc2 || opcode === 0xca) return `two-byte field: return, then release ${little(field)} bytes of the stack.`;
  if (opcode === 0xc8) return `two-byte field: a stack frame of ${little(field)} bytes.`;
  const target = offset + parts.length + signed(field);
  return `branch target, ${size}: ${signedHex(signed(field))} from the next instruction, to offset 0x${hex(Math.max(0, target), 8)}.`;
}

function immediateText(parts, bytes) {
  const immediate = bytes.subarray(parts.immediateOffset, parts.immediateOffset + parts.immediateSize);
  const value = little(immediate);
  let text = `immediate, ${plural(parts.immediateSize, 'byte')}: 0x${hex(value)}`;
  if (immediate.length > 1) text += ' (the low byte first)';
  if (signed(immediate) < 0) text += `, or ${signed(immediate)} as a signed number`;
  if ((parts.opcode === 0xf6 || parts.opcode === 0xf7) && parts.modrmOffset) text += '. reg 0 of the ModR/M byte makes this form take one (TEST)';
  return `${text}.`;
}

// The explanation of one instruction, as HTML. `bytes` are its bytes, the
// zero slack included; `inData` how many of them the data holds.
export function explain({ index, count, offset, bytes, inData, parts, mode }) {
  const items = [];
  const item = (name, from, to, text) => {
    items.push(`<li><span class="part p-${name}">${escapeHtml(name)}</span> <code>${hexBytes(bytes.subarray(from, to))}</code> ${escapeHtml(text)}</li>`);
  };
  for (let i = 0; i < parts.prefixCount; ++i) {
    item('prefix', i, i + 1, PrefixMeaning[bytes[i]] ?? 'a prefix');
  }
  const opcodeAt = parts.prefixCount;
  const opcodeBytes = parts.opcode > 0xff ? 2 : 1;
  const opcodeWords = opcodeBytes === 2 ? 'the escape byte 0F, then an opcode of the two-byte map' : 'a one-byte opcode';
  item('opcode', opcodeAt, opcodeAt + opcodeBytes,
       `${opcodeWords}. Its table word, 0x${hex(parts.flags, 4)}, says: ${whatTheWordSays(parts.flags)}.`);
  if (parts.modrmOffset) {
    item('modrm', parts.modrmOffset, parts.modrmOffset + 1, modrmText(bytes[parts.modrmOffset], parts.addressWidth));
  }
  if (parts.sibOffset) {
    item('sib', parts.sibOffset, parts.sibOffset + 1, sibText(bytes[parts.sibOffset], bytes[parts.modrmOffset] >> 6));
  }
  if (parts.fieldSize) {
    item('field', parts.fieldOffset, parts.fieldOffset + parts.fieldSize, fieldText(parts, bytes, offset));
  }
  if (parts.immediateSize) {
    item('immediate', parts.immediateOffset, parts.immediateOffset + parts.immediateSize, immediateText(parts, bytes));
  }
  const widths = (width, what, prefix) => {
    const changed = width * 8 !== mode ? `, switched from ${mode} by the ${prefix} prefix` : '';
    return `${what} width ${width * 8} bits${changed}`;
  };
  const slack = parts.length - inData;
  const slackText = slack > 0
    ? `<p class="slack-note"><span class="part p-slack">slack</span> The data ends inside this instruction: the last ${plural(slack, 'byte')} are the zero bytes that the walk adds to complete it.</p>`
    : '';
  return `<h2 id="explain-title">Instruction ${(index + 1).toLocaleString('en')} of ${count.toLocaleString('en')}</h2>
<p>At offset <code>0x${hex(offset, 8)}</code>, ${plural(parts.length, 'byte')}: <code>${hexBytes(bytes.subarray(0, parts.length))}</code>.
In the ${mode}-bit mode: ${widths(parts.operandWidth, 'operand', '66')}; ${widths(parts.addressWidth, 'address', '67')}.</p>
<ol class="explained">${items.join('')}</ol>${slackText}`;
}
