// The peer of the process runner's start overhead: a native Linux process start done the
// same way (one pipe for standard output and error, read to its end, then wait), so the
// cost of Wine's process creation can be told apart from the runner's own.
// bench/build_bench.sh prints it beside wintool_build's figures.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static void BM_SpawnReadWait(benchmark::State& state) {
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  for (auto _ : state) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
      state.SkipWithError("pipe");
      break;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", 0, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    char buffer[4096];
    while (read(pipeEnds[0], buffer, sizeof(buffer)) > 0) {
    }
    close(pipeEnds[0]);
    int status = 0;
    if (started == 0) waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_SpawnReadWait)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
