// The least of a job-control shell, for the tests of the stop key: runs a
// program as a job of its own in the foreground of the controlling terminal,
// writes the job's process id to a file, waits for the job to end and ends
// as a shell reports it: the job's exit status, or 128 plus the signal that
// ended it. A job of a shell, unlike a session leader, is stopped by the stop
// key: its process group is not orphaned.
//
//   job_shell PID_FILE PROGRAM [ARGUMENT...]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) return 125;
  const pid_t job = fork();
  if (job < 0) return 125;
  if (job == 0) {
    setpgid(0, 0);
    // Taking the terminal from the background needs SIGTTOU held off.
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, nullptr);
    tcsetpgrp(0, getpgrp());
    sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  setpgid(job, job);
  std::FILE* pid_file = std::fopen(argv[1], "w");
  if (pid_file == nullptr) return 125;
  std::fprintf(pid_file, "%d\n", static_cast<int>(job));
  std::fclose(pid_file);
  int status = 0;
  while (waitpid(job, &status, 0) < 0) {
    if (errno != EINTR) return 125;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
