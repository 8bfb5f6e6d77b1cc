// What the page says about an instruction: its parts, named as Oplist --parts
// names them, and each part explained in words.

// The parts in the order of the encoding, with the legend's words.
export const Parts = [
  ['prefix', 'prefix bytes: segment, operand or address width, lock, repeat'],
  ['rex', 'REX (64-bit code): wider operands, and the upper eight registers'],
  ['vex', 'VEX: the vector instructions of AVX, with their map, register and length'],
  ['evex', 'EVEX: those of AVX-512, with an opmask, zeroing and rounding besides'],
  ['xop', 'XOP: the vector instructions of AMD\'s XOP, like VEX'],
  ['opcode', 'the opcode: one byte, or the escape bytes of its map and the next'],
  ['modrm', 'the ModR/M byte: the operands, and what follows'],
  ['sib', 'the SIB byte: scale, index and base'],
  ['field', 'displacement, branch target, memory offset, far pointer, or the two bytes of C2, CA, C8'],
  ['immediate', 'a constant operand'],
  ['slack', 'zero bytes past the end of the data, which complete the last instruction'],
  ['invalid', 'a byte where no instruction of the mode begins (the exact tables): stepped over alone'],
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

const Registers64 = ['RAX', 'RCX', 'RDX', 'RBX', 'RSP', 'RBP', 'RSI', 'RDI'];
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
// bytes the data holds from the instruction's start) are "slack" besides. An
// invalid byte (status 'invalid', the exact tables) is a part of its own.
export function partRanges(parts) {
  if (parts.status === 'invalid') return [['invalid', 0, 1]];
  const ranges = [];
  const add = (name, from, size) => {
    if (size > 0) ranges.push([name, from, from + size]);
  };
  add('prefix', 0, parts.prefixCount);
  if (parts.encodingSize) add(parts.encoding, parts.encodingOffset, parts.encodingSize);
  const opcodeAt = parts.prefixCount + (parts.encodingSize ?? 0);
  add('opcode', opcodeAt, opcodeEnd(parts) - opcodeAt);
  if (parts.modrmOffset) add('modrm', parts.modrmOffset, 1);
  if (parts.sibOffset) add('sib', parts.sibOffset, 1);
  add('field', parts.fieldOffset, parts.fieldSize);
  add('immediate', parts.immediateOffset, parts.immediateSize);
  if (parts.map === Map3DNow) add('opcode', parts.length - 1, 1);
  return ranges;
}

// 3DNow!'s map (0F 0F), whose opcode byte is the instruction's last.
const Map3DNow = 15;

// Where the opcode's bytes (the escape bytes of its map included) end: at
// the next part, or at the end.
function opcodeEnd(parts) {
  const next = [parts.modrmOffset, parts.sibOffset, parts.fieldOffset, parts.immediateOffset].find((at) => at > 0);
  return next ?? parts.length - (parts.map === Map3DNow ? 1 : 0);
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
    const wide = addressWidth === 8 ? `${Registers64[rm]} or ` : '';
    rmText = `mod 11: rm names a register (${wide}${Registers32[rm]} or ${Registers16[rm]} or a byte register), no memory operand`;
  } else if (addressWidth === 8) {
    const displacement = ['no displacement', 'a one-byte displacement', 'a four-byte displacement'][mod];
    if (rm === 4) rmText = `a memory operand with ${displacement}; rm 100: a SIB byte follows`;
    else if (mod === 0 && rm === 5) rmText = 'mod 00, rm 101: a memory operand relative to the next instruction (RIP), a four-byte displacement follows';
    else rmText = `a memory operand at [${Registers64[rm]}] with ${displacement}`;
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

function sibText(byte, mod, addressWidth) {
  const scale = byte >> 6;
  const index = (byte >> 3) & 7;
  const base = byte & 7;
  const registers = addressWidth === 8 ? Registers64 : Registers32;
  const indexText = index === 4 ? 'index 100: no index' : `index ${registers[index]} times ${2 ** scale}`;
  const baseText = base === 5 && mod === 0 ? 'base 101 with mod 00: no base, a four-byte displacement follows' : `base ${registers[base]}`;
  return `scale ${bits(scale, 2)}, index ${bits(index, 3)}, base ${bits(base, 3)}: ${indexText}, ${baseText}.`;
}

function fieldText(parts, bytes, offset, exact) {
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
  if (exact && !parts.relative) return `a field of ${size}.`;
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

// The opcode maps of the exact tables (opwalk::OpcodeMap), as the manuals name them.
const MapNames = {
  0: 'the one-byte map',
  1: 'the 0F map',
  2: 'the 0F 38 map',
  3: 'the 0F 3A map',
  5: 'EVEX map 5',
  6: 'EVEX map 6',
  8: 'XOP map 8',
  9: 'XOP map 9',
  10: 'XOP map A',
  15: '3DNow! (0F 0F)',
};

// What the REX byte, or VEX, EVEX or XOP, says: its fields bit by bit.
function encodingText(parts, bytes) {
  const at = parts.encodingOffset;
  const b = (i) => bytes[at + i];
  const vvvv = (byte) => `vvvv ${bits((byte >> 3) & 15, 4)} (stored inverted: register ${(~byte >> 3) & 15} as an extra operand, or none)`;
  const vectorLength = (l) => ['128', '256', '512', 'reserved'][l];
  const pp = (byte) => ['no implied prefix', 'implies 66', 'implies F3', 'implies F2'][byte & 3];
  switch (parts.encoding) {
    case 'rex': {
      const byte = b(0);
      return `REX ${bits(byte & 15, 4)}: W ${(byte >> 3) & 1}${byte & 8 ? ' (64-bit operands)' : ''}, R ${(byte >> 2) & 1}, X ${(byte >> 1) & 1}, B ${byte & 1} (the upper eight registers in ModR/M's reg, SIB's index, and rm or base).`;
    }
    case 'vex':
      if (parts.encodingSize === 2) {
        return `two-byte VEX (C5): R ${(~b(1) >> 7) & 1}, ${vvvv(b(1))}, L ${(b(1) >> 2) & 1} (${vectorLength((b(1) >> 2) & 1)}-bit vectors), ${pp(b(1))}; the map is 0F.`;
      }
      return `three-byte VEX (C4): R X B ${bits((~b(1) >> 5) & 7, 3)}, map ${b(1) & 31} (${MapNames[b(1) & 31] ?? 'none'}); W ${b(2) >> 7}, ${vvvv(b(2))}, L ${(b(2) >> 2) & 1} (${vectorLength((b(2) >> 2) & 1)}-bit vectors), ${pp(b(2))}.`;
    case 'xop':
      return `XOP (8F): R X B ${bits((~b(1) >> 5) & 7, 3)}, map ${hex(b(1) & 31)} (${MapNames[b(1) & 31] ?? 'none'}); W ${b(2) >> 7}, ${vvvv(b(2))}, L ${(b(2) >> 2) & 1}, ${pp(b(2))}.`;
    case 'evex':
      return `EVEX (62): R X B R' ${bits((~b(1) >> 4) & 15, 4)}, map ${b(1) & 7} (${MapNames[b(1) & 7] ?? 'none'}); W ${b(2) >> 7}, ${vvvv(b(2))}, ${pp(b(2))}; ` +
             `z ${b(3) >> 7} (${b(3) & 0x80 ? 'zeroing' : 'merging'}), L'L ${bits((b(3) >> 5) & 3, 2)} (${vectorLength((b(3) >> 5) & 3)}-bit vectors, or rounding), b ${(b(3) >> 4) & 1} (broadcast or rounding), opmask k${b(3) & 7}.`;
    default:
      return 'a prefix';
  }
}

function opcodeText(parts, exact, opcodeBytes) {
  if (!exact) {
    const words = opcodeBytes === 2 ? 'the escape byte 0F, then an opcode of the two-byte map' : 'a one-byte opcode';
    return `${words}. Its table word, 0x${hex(parts.flags, 4)}, says: ${whatTheWordSays(parts.flags)}.`;
  }
  const map = MapNames[parts.map] ?? `map ${parts.map}`;
  if (parts.map === 15) return 'the escape bytes 0F 0F of 3DNow!, whose opcode byte is the instruction\'s last, after its operands.';
  if (parts.encodingSize && parts.encoding !== 'rex') return `the opcode byte, in ${map}, which the ${parts.encoding.toUpperCase()} prefix names.`;
  if (opcodeBytes > 1) return `the escape byte${opcodeBytes > 2 ? 's' : ''} of ${map}, then its opcode byte.`;
  return `an opcode of ${map}.`;
}

// The explanation of one instruction, as HTML. `bytes` are its bytes, the
// zero slack included; `inData` how many of them the data holds. `mode` is
// the mode in bits, and `exact` whether the walk follows the exact tables.
export function explain({ index, count, offset, bytes, inData, parts, mode, exact = false }) {
  const title = `<h2 id="explain-title">Instruction ${(index + 1).toLocaleString('en')} of ${count.toLocaleString('en')}</h2>`;
  if (parts.status === 'invalid') {
    return `${title}
<p>At offset <code>0x${hex(offset, 8)}</code>, 1 byte: <code>${hexBytes(bytes.subarray(0, 1))}</code>.</p>
<ol class="explained"><li><span class="part p-invalid">invalid</span> <code>${hexBytes(bytes.subarray(0, 1))}</code> ${escapeHtml(
      `No instruction of ${mode}-bit code begins with the bytes here, in the exact tables: an opcode that the mode lacks, ` +
      'an encoding that its instruction forbids, or more than 15 bytes. The walk steps over this byte alone and goes on with the next.')}</li></ol>`;
  }
  const items = [];
  const item = (name, from, to, text) => {
    items.push(`<li><span class="part p-${name}">${escapeHtml(name)}</span> <code>${hexBytes(bytes.subarray(from, to))}</code> ${escapeHtml(text)}</li>`);
  };
  for (let i = 0; i < parts.prefixCount; ++i) {
    const byte = bytes[i];
    const meaning = exact && mode === 64 && byte >= 0x40 && byte <= 0x4f
      ? 'a REX byte that is not directly before the opcode: it counts for nothing'
      : PrefixMeaning[byte] ?? 'a prefix';
    item('prefix', i, i + 1, meaning);
  }
  if (parts.encodingSize) {
    item(parts.encoding, parts.encodingOffset, parts.encodingOffset + parts.encodingSize, encodingText(parts, bytes));
  }
  const opcodeAt = parts.prefixCount + (parts.encodingSize ?? 0);
  const opcodeTo = opcodeEnd(parts);
  item('opcode', opcodeAt, opcodeTo, opcodeText(parts, exact, opcodeTo - opcodeAt));
  if (parts.modrmOffset) {
    item('modrm', parts.modrmOffset, parts.modrmOffset + 1, modrmText(bytes[parts.modrmOffset], parts.addressWidth));
  }
  if (parts.sibOffset) {
    item('sib', parts.sibOffset, parts.sibOffset + 1,
         sibText(bytes[parts.sibOffset], bytes[parts.modrmOffset] >> 6, parts.addressWidth));
  }
  if (parts.fieldSize) {
    item('field', parts.fieldOffset, parts.fieldOffset + parts.fieldSize, fieldText(parts, bytes, offset, exact));
  }
  if (parts.immediateSize) {
    item('immediate', parts.immediateOffset, parts.immediateOffset + parts.immediateSize, immediateText(parts, bytes));
  }
  if (parts.map === Map3DNow) {
    item('opcode', parts.length - 1, parts.length, 'the opcode byte of 3DNow!, after the operands.');
  }
  // The widths each mode starts from, in bytes: 64-bit code has 32-bit operands.
  const defaultOperand = mode === 64 ? 4 : mode / 8;
  const defaultAddress = mode / 8;
  const widths = (width, start, what, prefix) => {
    let changed = '';
    if (width === 8 && start === 4) changed = ', by REX.W, VEX.W or EVEX.W, or as the instruction\'s own';
    else if (width !== start) changed = `, switched from ${start * 8} by the ${prefix} prefix`;
    return `${what} width ${width * 8} bits${changed}`;
  };
  const slack = parts.length - inData;
  const slackText = slack > 0
    ? `<p class="slack-note"><span class="part p-slack">slack</span> The data ends inside this instruction: the last ${plural(slack, 'byte')} are the zero bytes that the walk adds to complete it.</p>`
    : '';
  const modeText = exact && mode !== 64 ? `the exact ${mode}-bit mode` : `the ${mode}-bit mode`;
  return `${title}
<p>At offset <code>0x${hex(offset, 8)}</code>, ${plural(parts.length, 'byte')}: <code>${hexBytes(bytes.subarray(0, parts.length))}</code>.
In ${modeText}: ${widths(parts.operandWidth, defaultOperand, 'operand', '66')}; ${widths(parts.addressWidth, defaultAddress, 'address', '67')}.</p>
<ol class="explained">${items.join('')}</ol>${slackText}`;
}
