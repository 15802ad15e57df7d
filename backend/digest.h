// bc::HashFile: the lowercase hex digest of a file with the platform's hashing provider.
// `algorithm` is "SHA256" or "SHA1"; any failure gives an empty string, with its error in
// GetLastError() (a failure of the provider itself as ERROR_NOT_ENOUGH_MEMORY). And the
// CRC-32 that ZIP archives record, to check files against an archive's directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bc {

std::string HashFile(const std::wstring& path, const wchar_t* algorithm);

// The ZIP CRC-32 of a whole file and its length, read through `buffer` (made 1 MiB when it
// is smaller; a caller checking many files keeps one, as fresh memory for every file costs
// more than reading it); false, with the error in GetLastError(), when it cannot be read.
bool FileCrc32(const std::wstring& path, std::vector<uint8_t>& buffer, uint32_t& crc,
               uint64_t& size);

}  // namespace bc
