/* Makes the programs it is preloaded into (Wine and its server) see the number of logical
 * processors named by VELMORA_PROCESSORS instead of the machine's, so that the tests run
 * the threaded paths that most users' machines take. Without the variable it changes
 * nothing. Built natively for the host; see scripts/lib/wine-env.sh. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sysinfo.h>
#include <unistd.h>

static int Wanted(void) {
  const char* text = getenv("VELMORA_PROCESSORS");
  if (!text) return 0;
  const int n = atoi(text);
  return n > 0 && n <= CPU_SETSIZE ? n : 0;
}

long sysconf(int name) {
  static long (*real)(int);
  if (!real) real = (long (*)(int))dlsym(RTLD_NEXT, "sysconf");
  const int n = Wanted();
  if (n && (name == _SC_NPROCESSORS_ONLN || name == _SC_NPROCESSORS_CONF)) return n;
  return real(name);
}

int get_nprocs(void) {
  static int (*real)(void);
  if (!real) real = (int (*)(void))dlsym(RTLD_NEXT, "get_nprocs");
  const int n = Wanted();
  return n ? n : real();
}

int get_nprocs_conf(void) {
  static int (*real)(void);
  if (!real) real = (int (*)(void))dlsym(RTLD_NEXT, "get_nprocs_conf");
  const int n = Wanted();
  return n ? n : real();
}

/* Every wanted processor is in the affinity set, so that a program that counts the set's
 * members (Wine's server, glibc's own count) agrees with the numbers above. The threads
 * still run on the machine's processors: the kernel's affinity is left as it is. */
int sched_getaffinity(pid_t pid, size_t size, cpu_set_t* set) {
  static int (*real)(pid_t, size_t, cpu_set_t*);
  if (!real) real = (int (*)(pid_t, size_t, cpu_set_t*))dlsym(RTLD_NEXT, "sched_getaffinity");
  const int n = Wanted();
  if (!n) return real(pid, size, set);
  if (size < CPU_ALLOC_SIZE(n)) return real(pid, size, set);
  memset(set, 0, size);
  for (int i = 0; i < n; ++i) CPU_SET_S(i, size, set);
  return 0;
}
