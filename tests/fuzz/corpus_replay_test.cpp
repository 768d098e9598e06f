// Every input of the seed corpus, and every input that once went wrong and
// was added to it, runs through the fuzz target in the normal suite. Each
// fuzz target has its own replay, named CARDFILE_FUZZ_SUITE.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace cardfile {
namespace {

TEST(CARDFILE_FUZZ_SUITE, EveryInputRunsClean) {
  std::vector<std::filesystem::path> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(CARDFILE_FUZZ_CORPUS)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  ASSERT_GE(inputs.size(), 4U) << "the seed corpus is missing from " << CARDFILE_FUZZ_CORPUS;
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    std::vector<std::uint8_t> data(std::filesystem::file_size(input));
    std::FILE* in = std::fopen(input.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    const std::size_t got = std::fread(data.data(), 1, data.size(), in);
    std::fclose(in);
    ASSERT_EQ(got, data.size());
    EXPECT_EQ(LLVMFuzzerTestOneInput(data.data(), data.size()), 0);
  }
}

}  // namespace
}  // namespace cardfile
