// The delay-load failure hook. MinGW-w64's delay-load helper (__delayLoadHelper2) asks the
// hook when LoadLibraryA fails for a DLL (dliFailLoadLib) and when GetProcAddress fails for
// a function (dliFailGetProc); a null answer raises 0xC06D007E or 0xC06D007F. For a function,
// the hook's answer goes into the import table and is called in the function's place, now
// and at every later call. For a DLL, its answer is taken as the DLL's module: the program
// itself stands in, which exports nothing, so the lookup of the function fails next and
// reaches the hook again, which can tell by the module that the DLL was missing. Each
// function that could not be had gets a stand-in of its own, which notes at every call
// which function it stands for, so that the failure's line can name it.
#include "platform/delay_load.h"

#include <delayimp.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "platform/text.h"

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

// One function that could not be had: what its stand-in returns and leaves in
// GetLastError(), and its names. The names point into the program's delay-import data,
// which lives as long as the process.
struct Slot {
  uintptr_t result;
  DWORD error;
  const char* dll;
  const char* function;  // null for a function imported by ordinal
  WORD ordinal;
};

// A slot for each function that could not be had, up to kSlots: more than all the
// delay-loaded functions the program calls. A function past them still fails as it
// should, only without its name.
constexpr int kSlots = 64;
Slot g_slots[kSlots];
LONG g_slotsTaken = 0;
// The slot of the last stand-in that this thread called and that no failure line has
// named yet; -1 for none.
thread_local int t_lastSlot = -1;

// Stands in for the unavailable function of slot N, whatever its parameters: on x86-64 the
// caller passes them and clears them up, and the result comes back in one register.
template <int N>
uintptr_t Unavailable() {
  t_lastSlot = N;
  SetLastError(g_slots[N].error);
  return g_slots[N].result;
}

template <int... N>
constexpr std::array<uintptr_t (*)(), sizeof...(N)> StandIns(std::integer_sequence<int, N...>) {
  return {&Unavailable<N>...};
}
constexpr auto kStandIns = StandIns(std::make_integer_sequence<int, kSlots>());

uintptr_t ResultFor(Result kind, DWORD error) {
  switch (kind) {
    case Result::kNtStatus:
      return error == ERROR_MOD_NOT_FOUND ? 0xC0000135u : 0xC0000139u;
    case Result::kHresult:
      return static_cast<uint32_t>(HRESULT_FROM_WIN32(error));
    case Result::kZero:
      break;
  }
  return 0;
}

// The stand-in of a function past the slots: right in all but its name.
template <DWORD kError, Result kKind>
uintptr_t UnavailableUnnamed() {
  t_lastSlot = -1;
  SetLastError(kError);
  return ResultFor(kKind, kError);
}

template <DWORD kError>
FARPROC Unnamed(Result kind) {
  uintptr_t (*fn)() = &UnavailableUnnamed<kError, Result::kZero>;
  if (kind == Result::kNtStatus) fn = &UnavailableUnnamed<kError, Result::kNtStatus>;
  if (kind == Result::kHresult) fn = &UnavailableUnnamed<kError, Result::kHresult>;
  return reinterpret_cast<FARPROC>(fn);
}

// The stand-in for the function that `info` names, which could not be had with `error`.
FARPROC StandIn(PDelayLoadInfo info, DWORD error) {
  const Result kind = ResultOf(info->szDll);
  const LONG n = InterlockedIncrement(&g_slotsTaken) - 1;
  if (n >= kSlots)
    return error == ERROR_MOD_NOT_FOUND ? Unnamed<ERROR_MOD_NOT_FOUND>(kind)
                                        : Unnamed<ERROR_PROC_NOT_FOUND>(kind);
  g_slots[n] = {ResultFor(kind, error), error, info->szDll,
                info->dlp.fImportByName ? info->dlp.szProcName : nullptr,
                info->dlp.fImportByName ? WORD{0} : static_cast<WORD>(info->dlp.dwOrdinal)};
  return reinterpret_cast<FARPROC>(kStandIns[n]);
}

HMODULE Self() { return reinterpret_cast<HMODULE>(&__ImageBase); }

FARPROC WINAPI OnDelayLoadFailure(unsigned notice, PDelayLoadInfo info) {
  // The program's module is never unloaded: the helper may release it once, when two
  // threads found the same DLL missing at the same time.
  if (notice == dliFailLoadLib) return reinterpret_cast<FARPROC>(Self());
  if (notice != dliFailGetProc) return nullptr;
  return StandIn(info, info->hmodCur == Self() ? ERROR_MOD_NOT_FOUND : ERROR_PROC_NOT_FOUND);
}

}  // namespace

std::wstring TakeUnavailableCall() {
  // The thread-local record is reached through TlsGetValue, which clears the last error;
  // the caller's failure may still be read after its line.
  const DWORD error = GetLastError();
  const int n = t_lastSlot;
  t_lastSlot = -1;
  if (n < 0) {
    SetLastError(error);
    return {};
  }
  const Slot& slot = g_slots[n];
  const std::wstring text =
      W(slot.dll) + L' ' +
      (slot.function ? W(slot.function) : L"#" + std::to_wstring(slot.ordinal));
  SetLastError(error);
  return text;
}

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
