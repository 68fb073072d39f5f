/*
 * kxp_format.h: the layout of a .kxp exchange package, and the CRC-32 that
 * protects its payload.
 *
 * A package is one binary file, every number little-endian:
 *
 *   offset      size  field
 *   0           8     magic, kKxpMagic
 *   8           4     format version, u32 (kKxpVersion)
 *   12          4     settings length S, u32 (at most kKxpMaxSettingsSize)
 *   16          S     settings: the label recorded by the save setup step,
 *                     UTF-8, no terminator (S may be 0)
 *   16+S        8     payload length P, u64
 *   24+S        P     payload: the host's project, byte for byte
 *   24+S+P      4     CRC-32 (IEEE 802.3, as zlib's crc32) of the payload, u32
 *
 * and nothing after the checksum. The settings are informational and are not
 * covered by the checksum; the payload is what the host gets back on open.
 *
 * Version rule: bump kKxpVersion whenever a reader of the old version would
 * misread a new package (a field added, moved or re-meant). Readers reject
 * every version they do not know rather than guess.
 */

#ifndef KXP_FORMAT_H
#define KXP_FORMAT_H

#include <stddef.h>
#include <stdint.h>

/*
 * The 8 magic bytes, in the manner of PNG's signature, so that a package
 * damaged by a text-mode transfer is rejected at once rather than read as
 * nonsense:
 *   0x89     high bit set: caught when a 7-bit channel strips it, and marks
 *            the file as binary to tools that sniff for text;
 *   "KXP"    readable in a hex dump;
 *   CR LF    caught when line endings are converted to LF (a text-mode read
 *            on Windows, an ASCII-mode transfer);
 *   0x1A     Ctrl-Z, where a Windows text-mode read stops;
 *   LF       caught when LF is converted to CR LF.
 */
#define KXP_MAGIC "\x89KXP\r\n\x1A\n"

enum KxpLayout {
  kKxpMagicSize = 8,
  kKxpVersion = 1,
  kKxpVersionOffset = 8,
  kKxpSettingsLengthOffset = 12,
  /* Magic, version and settings length: the settings start here. */
  kKxpFixedHeaderSize = 16,
  kKxpPayloadLengthSize = 8,
  kKxpChecksumSize = 4,
  /* Largest settings area a writer produces. A reader skips whatever length
   * the field gives; a false one runs into the end of the file. */
  kKxpMaxSettingsSize = 65535
};

/* Continues a CRC-32 over `size` more bytes. Start with crc = 0; the value
 * returned after the last piece is the checksum (zlib's convention). */
uint32_t kxp_crc32(uint32_t crc, const void* data, size_t size);

/* Little-endian encoding, independent of the machine's byte order. */
void kxp_put_u32(uint8_t* out, uint32_t value);
void kxp_put_u64(uint8_t* out, uint64_t value);
uint32_t kxp_get_u32(const uint8_t* in);
uint64_t kxp_get_u64(const uint8_t* in);

#endif /* KXP_FORMAT_H */
