// The page's built-in example (index.html#example): the code that GCC 12
// compiles for three small functions, in the 32-bit mode:
//
//   gcc -m32 -O2 -fno-pic -fno-asynchronous-unwind-tables -fno-tree-vectorize -c example.c
//   objcopy -O binary -j .text example.o example.bin
//
//   typedef unsigned int u32;
//   typedef unsigned short u16;
//   typedef unsigned char u8;
//
//   u32 crc32(const u8 *data, u32 size) {
//     u32 crc = 0xFFFFFFFFu;
//     for (u32 i = 0; i < size; ++i) {
//       crc ^= data[i];
//       for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & -(crc & 1));
//     }
//     return ~crc;
//   }
//
//   struct point { short x, y; int weight; };
//
//   int closest(const struct point *points, int count, short x, short y) {
//     int best = -1;
//     long long bestDistance = 0x7FFFFFFFFFFFFFFFll;
//     for (int i = 0; i < count; ++i) {
//       long long dx = points[i].x - x, dy = points[i].y - y;
//       long long distance = dx * dx + dy * dy + points[i].weight;
//       if (distance < bestDistance) { bestDistance = distance; best = i; }
//     }
//     return best;
//   }
//
//   void widen(u16 *out, const u8 *in, int count) {
//     for (int i = 0; i < count; ++i) out[i] = (u16)(in[i] * 257 + 0x1234);
//   }
//
// crc32 begins at offset 0x00, closest at 0x50, widen at 0x130.
export const ExampleName = 'example: crc32, closest, widen (GCC 12, -m32 -O2)';

export const ExampleHex =
  '56538b74241085f6743f8b5c240cb8ffffffff01de8d76000fb61331d0ba0800' +
  '00008db60000000089c183e001f7d8d1e9252083b8ed31c883ea0175eb83c301' +
  '39de75d4f7d05b5ec331c05b5ec366905557565383ec1c8b4c24348b7c24308b' +
  '5424388b44243c85c90f8ea10000000fbfda98c7442408ffffffff31f6895c24' +
  '1089442414c744240cffffff7fc7442404ffffffff8d76000fbf0cf78b442410' +
  '0fbf6cf70229c18b44241429c589c8f7e989c189e889d3f7ed01c88b4cf70411' +
  'da89cbc1fb1f01c18b44240811d38b54240c39c189dd19d50f4cc18944240889' +
  'd80f4dc28944240c8b4424040f4cc683c6018944240439742434759c8b442404' +
  '83c41c5b5e5f5dc38db4260000000090c7442404ffffffff8b44240483c41c5b' +
  '5e5f5dc38db426000000008d7426009056538b74241485f67e2b8b5424108b4c' +
  '240c01d68d7426000fb60283c20183c10289c3c1e3088d841834120000668941' +
  'fe39f275e35b5ec3';
