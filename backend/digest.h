// bc::HashFile: the lowercase hex digest of a file with the platform's hashing provider.
// `algorithm` is "SHA256" or "SHA1"; any failure gives an empty string, with its error in
// GetLastError() (a failure of the provider itself as ERROR_NOT_ENOUGH_MEMORY).
#pragma once

#include <string>

namespace bc {

std::string HashFile(const std::wstring& path, const wchar_t* algorithm);

}  // namespace bc
