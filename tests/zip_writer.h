// A small writer of ZIP archives, for tests that need real archives of a chosen shape:
// entries in the given order, names exactly as given (including ones no honest archiver
// would write), folders as names ending in '/'. Entries are stored (uncompressed) unless
// they bring their method and their bytes as stored.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace zip_writer {

struct Entry {
  std::string name;     // as stored: '/' separators, a trailing '/' makes a folder entry
  std::string data;     // empty for folders
  uint16_t method = 0;  // 0 stored; any other is recorded as given, with `packed` as its bytes
  std::string packed;   // the entry's bytes as stored, for a method other than 0
};

inline uint32_t Crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

inline void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// `data` as a DEFLATE stream of stored blocks, the entry's bytes for method 8.
inline std::string DeflateStored(const std::string& data) {
  std::string out;
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(65535, data.size() - at);
    out.push_back(at + n == data.size() ? 1 : 0);    // BFINAL on the last, BTYPE 00: stored
    Put16(out, static_cast<uint32_t>(n));            // LEN
    Put16(out, static_cast<uint32_t>(~n & 0xFFFF));  // NLEN, its complement
    out.append(data, at, n);
    at += n;
  } while (at < data.size());
  return out;
}

inline std::string Build(const std::vector<Entry>& entries) {
  std::string out, directory;
  for (const Entry& e : entries) {
    const bool folder = !e.name.empty() && e.name.back() == '/';
    const uint32_t crc = Crc32(e.data);
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const std::string& bytes = e.method == 0 ? e.data : e.packed;
    // Local file header.
    Put32(out, 0x04034B50);                            // signature "PK\3\4"
    Put16(out, 20);                                    // version needed: 2.0
    Put16(out, 0);                                     // flags: none (sizes are known here)
    Put16(out, e.method);                              // method
    Put16(out, 0);                                     // time 00:00:00
    Put16(out, (46 << 9) | (1 << 5) | 1);              // date 2026-01-01
    Put32(out, crc);                                   // CRC-32 of the data
    Put32(out, static_cast<uint32_t>(bytes.size()));   // compressed size
    Put32(out, static_cast<uint32_t>(e.data.size()));  // uncompressed size
    Put16(out, static_cast<uint32_t>(e.name.size()));  // name length
    Put16(out, 0);                                     // extra field length
    out += e.name;
    out += bytes;
    // Its central directory record.
    Put32(directory, 0x02014B50);                // signature "PK\1\2"
    Put16(directory, 20);                        // made by: 2.0, MS-DOS attributes
    Put16(directory, 20);                        // version needed
    Put16(directory, 0);                         // flags
    Put16(directory, e.method);                  // method
    Put16(directory, 0);                         // time
    Put16(directory, (46 << 9) | (1 << 5) | 1);  // date
    Put32(directory, crc);
    Put32(directory, static_cast<uint32_t>(bytes.size()));
    Put32(directory, static_cast<uint32_t>(e.data.size()));
    Put16(directory, static_cast<uint32_t>(e.name.size()));
    Put16(directory, 0);                     // extra field length
    Put16(directory, 0);                     // comment length
    Put16(directory, 0);                     // disk number
    Put16(directory, 0);                     // internal attributes
    Put32(directory, folder ? 0x10 : 0x20);  // external: directory or archive bit
    Put32(directory, offset);                // offset of the local header
    directory += e.name;
  }
  const uint32_t directoryOffset = static_cast<uint32_t>(out.size());
  out += directory;
  // End of central directory record.
  Put32(out, 0x06054B50);                             // signature "PK\5\6"
  Put16(out, 0);                                      // this disk
  Put16(out, 0);                                      // disk with the directory
  Put16(out, static_cast<uint32_t>(entries.size()));  // entries on this disk
  Put16(out, static_cast<uint32_t>(entries.size()));  // entries in total
  Put32(out, static_cast<uint32_t>(directory.size()));
  Put32(out, directoryOffset);
  Put16(out, 0);  // comment length
  return out;
}

}  // namespace zip_writer
