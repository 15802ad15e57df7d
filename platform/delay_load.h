// The DLLs that are not among Windows' known DLLs are delay-loaded (see the build): each is
// loaded at the first call of one of its functions, and each function is looked up at its
// first call. A DLL that cannot be loaded then, or a function that it lacks (an older
// Windows, a damaged system file, an application-control policy), would raise an exception
// that no catch sees, on whichever thread made the call, and the process would end without
// a word. Instead the call fails as the function itself fails: it returns 0 (FALSE, a null
// handle), or, from the libraries whose functions return a status, a failing status
// (CNG: STATUS_DLL_NOT_FOUND or STATUS_ENTRYPOINT_NOT_FOUND; uxtheme and dwmapi: the
// HRESULT of ERROR_MOD_NOT_FOUND or ERROR_PROC_NOT_FOUND); GetLastError() then holds
// ERROR_MOD_NOT_FOUND or ERROR_PROC_NOT_FOUND. Every program that links the platform
// library has this; nothing needs to be called. A DLL stays unavailable for the process
// once it was found missing.
#pragma once

#include <windows.h>

#include <string>

namespace bc {

// The DLL and function ("bcrypt.dll BCryptOpenAlgorithmProvider") of the last delay-loaded
// call on this thread that failed because it could not be had, once: the record is cleared,
// so that a later failure of another cause is not blamed on it. Empty for none. Leaves
// GetLastError() as it was.
std::wstring TakeUnavailableCall();

// Loads `dll`, a file name, from the system folder and keeps it for the life of the
// process, so that the delay-loaded calls into it find it loaded. The program does this
// for each such DLL at start-up, to say which one is missing before anything else runs.
// False with the system's error in GetLastError().
bool LoadSystemDll(const wchar_t* dll);

}  // namespace bc
