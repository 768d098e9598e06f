#include "tests/tool/ToolTestSupport.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tests/support/ChildRun.h"
#include "tests/support/Files.h"

namespace cardfile::testsupport {
namespace {

ProcessResult Result(const ChildResult& run) {
  return {run.exited ? run.status : -1, run.out, run.err};
}

std::vector<std::string> ToolArgv(const std::vector<std::string>& args) {
  std::vector<std::string> argv{CARDFILE_TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

std::string CardfilePath() {
  return CARDFILE_TOOL_PATH;
}

ProcessResult RunCardfile(const std::vector<std::string>& args, const std::string& cwd) {
  return Result(RunExecutable(CARDFILE_TOOL_PATH, ToolArgv(args), {.dir = cwd}));
}

ProcessResult RunCardfileWithInput(const std::vector<std::string>& args, std::string_view input,
                                   InputKind kind, const std::string& cwd) {
  if (kind == InputKind::kPipe) {
    return Result(RunExecutable(CARDFILE_TOOL_PATH, ToolArgv(args),
                                {.input = std::string(input), .dir = cwd}));
  }
  // An unlinked file behind standard input, as "< file" gives it.
  char name[] = "/tmp/cf-stdin-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return {};
  unlink(name);
  if (!WriteAll(fd, input) || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return {};
  }
  std::vector<std::string> words = ToolArgv(args);
  const ChildResult run = RunChild(
      [&] {
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        if (dup2(fd, 0) < 0) _exit(127);
        close(fd);
        execv(argv[0], argv.data());
        _exit(127);
      },
      {.dir = cwd});
  close(fd);
  return Result(run);
}

FifoFeeder::FifoFeeder(std::string path, std::string bytes) : path_(std::move(path)) {
  writer_ = std::thread([this, bytes = std::move(bytes)] {
    // A reader that goes away early makes the write fail, not the test.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
    opened_ = true;
    if (fd < 0) return;
    WriteAll(fd, bytes);
    close(fd);
  });
}

FifoFeeder::~FifoFeeder() {
  if (!opened_) {
    // Nobody read: a reader of our own lets the writer's open return.
    const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_.join();
    if (fd >= 0) close(fd);
    return;
  }
  writer_.join();
}

}  // namespace cardfile::testsupport
