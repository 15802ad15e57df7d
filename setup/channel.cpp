// The progress and log channel: every report of the installation reaches the install page
// as a posted message and, for log texts, setup_log.txt. Workers never touch a control.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <memory>

#include "backend/layout.h"
#include "platform/text.h"
#include "setup/setup.h"

std::mutex g_logMx;
FILE* g_logFile = nullptr;

std::wstring Widen(const std::string& s) { return bc::W(s); }

namespace {

// Posts a heap copy of `text`. The window owns it once the post succeeded; when the window
// is gone the post fails and the copy is ours to delete.
void PostText(WPARAM wParam, const std::wstring& text) {
  auto copy = std::make_unique<std::wstring>(text);
  if (PostMessageW(g_wnd, kMsgReport, wParam, reinterpret_cast<LPARAM>(copy.get()))) copy.release();
}

}  // namespace

void Log(const std::wstring& text) {
  std::lock_guard<std::mutex> lock(g_logMx);
  if (g_logFile) {
    fputs(bc::N(text).c_str(), g_logFile);
    fflush(g_logFile);
  }
  PostText(0, text);
}

void Status(const std::wstring& text, int percent) {
  Log(L"\n== " + text + L"\n");
  // Zero-extended 32-bit sum: callers keep to 0..100 (-1 would turn it into a log text).
  PostText(static_cast<WPARAM>(static_cast<uint32_t>(percent + 1)), text);
}

void Fail(const std::wstring& reason) {
  Status(L"Stopped: " + reason, 0);
  bool logged;
  {
    std::lock_guard<std::mutex> lock(g_logMx);
    logged = g_logFile != nullptr;
  }
  // A run stopped before its log could be opened (a folder that cannot be written, another
  // setup at work there) has no log to point to.
  Log(L"\nSetup stopped: " + reason +
      (logged ? L"\nThe full log is in " + std::wstring(bc::kLogFileName) +
                    L" in the install folder.\n"
              : L"\n"));
}

bc::Sink MakeInstallSink() {
  bc::Sink sink;
  sink.log = Log;
  sink.status = [](const std::wstring& text, int percent) {
    PostText(static_cast<WPARAM>(std::clamp(percent, 0, 100) + 1), text);
  };
  return sink;
}

std::wstring ToBoxLineEnds(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out += L'\r';
    out += text[i];
  }
  return out;
}

LRESULT OnReport(WPARAM wParam, LPARAM lParam) {
  std::unique_ptr<std::wstring> text(reinterpret_cast<std::wstring*>(lParam));
  if (!text) return 0;
  if (wParam != 0) {
    SetWindowTextW(g_status, text->c_str());
    SendMessageW(g_bar, PBM_SETPOS, wParam - 1, 0);
  } else if (!text->empty()) {
    const std::wstring shown = ToBoxLineEnds(*text);
    const int end = GetWindowTextLengthW(g_log);
    SendMessageW(g_log, EM_SETSEL, end, end);
    SendMessageW(g_log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(shown.c_str()));
  }
  return 0;
}
