/* kxp_format.c: CRC-32 and little-endian helpers for .kxp packages. */
#include "kxp_format.h"

/*
 * CRC-32 with the reflected IEEE polynomial 0xEDB88320, four bits at a time:
 * a 16-entry table is small enough to write out, needs no set-up at load
 * time (so no thread can see it half built), and is fast enough for
 * projects of many megabytes.
 */
static const uint32_t kCrcNibbleTable[16] = {
    0x00000000u, 0x1DB71064u, 0x3B6E20C8u, 0x26D930ACu, 0x76DC4190u, 0x6B6B51F4u, 0x4DB26158u, 0x5005713Cu,
    0xEDB88320u, 0xF00F9344u, 0xD6D6A3E8u, 0xCB61B38Cu, 0x9B64C2B0u, 0x86D3D2D4u, 0xA00AE278u, 0xBDBDF21Cu};

uint32_t kxp_crc32(uint32_t crc, const void* data, size_t size) {
  const uint8_t* bytes = (const uint8_t*)data;
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    crc = (crc >> 4) ^ kCrcNibbleTable[crc & 0x0Fu];
    crc = (crc >> 4) ^ kCrcNibbleTable[crc & 0x0Fu];
  }
  return ~crc;
}

void kxp_put_u32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = (uint8_t)(value >> (8 * i));
}

void kxp_put_u64(uint8_t* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = (uint8_t)(value >> (8 * i));
}

uint32_t kxp_get_u32(const uint8_t* in) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

uint64_t kxp_get_u64(const uint8_t* in) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}
