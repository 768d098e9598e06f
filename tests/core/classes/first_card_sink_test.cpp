// A program that links the library keeps the library's text out of its own
// standard output and error by installing a console sink: the lines of
// CreateFile and the diagnostics of a failed open go there, and nothing
// reaches descriptors 1 and 2.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cardfile/ConsoleSink.h"
#include "cardfile/FirstCard.h"
#include "frame/SystemCalls.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/support/Capture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SystemCallsGuard.h"

namespace cardfile {
namespace {

using testsupport::InWorkDir;
using testsupport::kOpenFailure;
using testsupport::OutputFile;
using testsupport::RecordingSink;
using testsupport::Redirect;
using testsupport::SystemCallsGuard;

int g_standard_writes = 0;

long CountingWrite(int fd, const void* buffer, std::size_t count) {
  if (fd == 1 || fd == 2) ++g_standard_writes;
  return PosixSystemCalls().write(fd, buffer, count);
}

std::string CreationLines(const char* name, FileHandle handle) {
  char text[96];
  std::snprintf(text, sizeof text, "...     Name: %s\r\n...File Desc: %5d \r\n", name, handle);
  return text;
}

class CallersSink : public InWorkDir {};

TEST_F(CallersSink, TakesCreateFileLinesAndDiagnosticsAndNothingReachesTheDescriptors) {
  OutputFile out;
  OutputFile err;
  RecordingSink sink;
  FirstCard made;
  FirstCard again;
  FirstCard missing;
  g_standard_writes = 0;
  {
    const Redirect out_scope(1, out.fd());
    const Redirect err_scope(2, err.fd());
    SystemCalls counting = PosixSystemCalls();
    counting.write = CountingWrite;
    const SystemCallsGuard calls(counting);
    const ConsoleSinkScope scope(sink);
    made.CreateFile("made.tst");
    again.CreateFile("made.tst");
    missing.OpenFile("missing.tst");
  }
  EXPECT_EQ(out.Contents(), "");
  EXPECT_EQ(err.Contents(), "");
  EXPECT_EQ(g_standard_writes, 0);

  ASSERT_GE(made.FileDesc, 0);
  EXPECT_EQ(sink.out(), CreationLines("made.tst", made.FileDesc) +
                            CreationLines("made.tst", kNoHandle) + "File already exists!\r\n");
  // Still one call per console character.
  for (const std::string& write : sink.out_writes()) {
    EXPECT_TRUE(write.size() == 1 || write == "\r\n") << write;
  }
  const std::vector<std::string> diagnostics(kOpenFailure.begin(), kOpenFailure.end());
  EXPECT_EQ(sink.err_writes(), diagnostics);
}

}  // namespace
}  // namespace cardfile
