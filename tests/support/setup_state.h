// Helpers of the tests that use the setup's own globals: the wizard window and the log.
#pragma once

#include <windows.h>

#include <cstdio>
#include <mutex>

#include "setup/setup.h"
#include "tests/support/testutil.h"

// Closes the installation's log, which the program itself keeps open until it ends.
inline void CloseLog() {
  std::lock_guard<std::mutex> lock(g_logMx);
  if (g_logFile) fclose(g_logFile);
  g_logFile = nullptr;
}

// Destroys the wizard window, lets its last messages through and forgets it.
inline void DestroyWizard() {
  if (IsWindow(g_wnd)) DestroyWindow(g_wnd);
  PumpMessages();
  g_wnd = nullptr;
}
