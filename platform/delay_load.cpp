// The delay-load failure hook. MinGW-w64's delay-load helper (__delayLoadHelper2) asks the
// hook when LoadLibraryA fails for a DLL (dliFailLoadLib) and when GetProcAddress fails for
// a function (dliFailGetProc); a null answer raises 0xC06D007E or 0xC06D007F. For a function,
// the hook's answer goes into the import table and is called in the function's place, now
// and at every later call. For a DLL, its answer is taken as the DLL's module: the program
// itself stands in, which exports nothing, so the lookup of the function fails next and
// reaches the hook again, which can tell by the module that the DLL was missing.
#include "platform/delay_load.h"

#include <delayimp.h>

#include <cstdint>
#include <cstring>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace bc {
namespace {

// What a library's functions return on failure: 0 for most (FALSE, a null handle); a
// failing status for those that return one, where 0 would be success.
enum class Result { kZero, kNtStatus, kHresult };

Result ResultOf(const char* dll) {
  if (_stricmp(dll, "bcrypt.dll") == 0) return Result::kNtStatus;
  if (_stricmp(dll, "uxtheme.dll") == 0 || _stricmp(dll, "dwmapi.dll") == 0)
    return Result::kHresult;
  return Result::kZero;
}

// Stands in for an unavailable function, whatever its parameters: on x86-64 the caller
// passes them and clears them up, and the result comes back in one register.
template <DWORD kError, uintptr_t kResult>
uintptr_t Unavailable() {
  SetLastError(kError);
  return kResult;
}

template <DWORD kError, LONG kStatus>
FARPROC StandIn(Result result) {
  uintptr_t (*fn)() = nullptr;
  switch (result) {
    case Result::kZero:
      fn = &Unavailable<kError, 0>;
      break;
    case Result::kNtStatus:
      fn = &Unavailable<kError, static_cast<uint32_t>(kStatus)>;
      break;
    case Result::kHresult:
      fn = &Unavailable<kError, static_cast<uint32_t>(HRESULT_FROM_WIN32(kError))>;
      break;
  }
  return reinterpret_cast<FARPROC>(fn);
}

HMODULE Self() { return reinterpret_cast<HMODULE>(&__ImageBase); }

FARPROC WINAPI OnDelayLoadFailure(unsigned notice, PDelayLoadInfo info) {
  // The program's module is never unloaded: the helper may release it once, when two
  // threads found the same DLL missing at the same time.
  if (notice == dliFailLoadLib) return reinterpret_cast<FARPROC>(Self());
  if (notice != dliFailGetProc) return nullptr;
  const Result result = ResultOf(info->szDll);
  if (info->hmodCur == Self())
    return StandIn<ERROR_MOD_NOT_FOUND, static_cast<LONG>(0xC0000135L)>(result);
  return StandIn<ERROR_PROC_NOT_FOUND, static_cast<LONG>(0xC0000139L)>(result);
}

}  // namespace

bool LoadSystemDll(const wchar_t* dll) {
  return LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) != nullptr;
}

}  // namespace bc

// The helper reads the hook from this variable; defining it here keeps the runtime's own,
// which is null, out of the link. The build names it as undefined to every program that
// links the platform library, so that this file is linked even where nothing else of it
// is called.
extern "C" {
PfnDliHook __pfnDliFailureHook2 = bc::OnDelayLoadFailure;
}
