// A library caller that starts with some of descriptors 0 to 2 closed: no
// file the layer opens takes one of them, so whatever the caller or the
// console writes to 1 or 2 cannot land in a card file.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cardfile/FileAccess.h"
#include "core/descriptors/DescriptorIo.h"
#include "core/descriptors/NewFile.h"
#include "core/handles/FileAccessInternal.h"
#include "tests/support/ChildRun.h"
#include "tests/support/ScratchDir.h"

namespace cardfile {
namespace {

using testsupport::ChildOptions;
using testsupport::RunChild;
using testsupport::TempDir;

unsigned g_closed = 0;  // the descriptors the child starts without

// Each open of the layer in turn; the child's status names the first that
// took a standard descriptor, or the descriptor that is open now.
[[noreturn]] void OpenEveryWay() {
  const auto fail_if = [](bool low, int status) {
    if (low) _exit(status);
  };
  FileHandle created = kNoHandle;
  CreateNewHandle(created, "new.tst");
  fail_if(created < 3, 10);
  FileHandle opened = kNoHandle;
  OpenHandle(opened, "new.tst", kOpenReadWrite);
  fail_if(opened < 3, 11);
  FileHandle card = kNoHandle;
  OpenCardHandle(card, "new.tst", kOpenRead);
  fail_if(card < 3, 12);
  FileHandle copy = kNoHandle;
  DupHandle(created, copy);
  fail_if(copy < 3, 13);
  const NewFile published = PublishNewFile("published.tst", {}, [](int) { return 0; });
  fail_if(published.fd < 3, 14);
  int reading = -1;
  fail_if(OpenForReading("new.tst", false, reading) != 0 || reading < 3, 15);
  int writing = -1;
  fail_if(OpenForWriting("new.tst", writing) != 0 || writing < 3, 16);
  for (int fd = 0; fd <= 2; ++fd) {
    fail_if((g_closed & (1u << fd)) != 0 && fcntl(fd, F_GETFD) >= 0, 20 + fd);
  }
  _exit(0);
}

TEST(StandardDescriptors, NoFileOfTheLayerTakesOneThatIsClosed) {
  for (const unsigned closed : {1u << 0, 1u << 1, 1u << 2, 7u}) {
    SCOPED_TRACE(closed);
    TempDir dir;
    ChildOptions options;
    options.dir = dir.path();
    options.closed_standard = closed;
    g_closed = closed;
    const testsupport::ChildResult run = RunChild(OpenEveryWay, options);
    EXPECT_EQ(run.ExitCode(), 0);
  }
}

}  // namespace
}  // namespace cardfile
