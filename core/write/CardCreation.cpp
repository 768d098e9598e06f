/*
 * Creates an empty card file by handing PublishNewFile a callback that encodes the fixed empty
 * header card and writes it in one transfer; when that write fails, the number of bytes it did
 * transfer decides which fields' diagnostics are written.
 */
#include "core/write/CardCreation.h"

#include "cardfile/Console.h"
#include "core/descriptors/DescriptorIo.h"

namespace cardfile {
namespace {

// Where each field of the header card ends.
constexpr std::array<std::size_t, 6> kFieldEnds{kHeadByteOffset, kTailCardOffset, kTailByteOffset,
                                                kFileTypeOffset, kMaxSizeOffset,  kHeaderCardSize};

}  // namespace

void DiagnoseHeaderCard(std::size_t done, const HeaderDiagnostics& diagnostics) {
  for (std::size_t field = 0; field < kFieldEnds.size(); ++field) {
    // A field that ends exactly at done arrived whole, so the test is strict; a done of
    // kHeaderCardSize reports nothing.
    if (kFieldEnds[field] > done) WriteDiagnostic(diagnostics[field]);
  }
}

NewFile CreateEmptyCardFile(std::string_view path, const HeaderDiagnostics* diagnostics,
                            int highest_descriptor, bool durable) {
  NewFileRules rules;
  rules.highest_descriptor = highest_descriptor;
  rules.durable = durable;
  return PublishNewFile(path, rules, [diagnostics](int fd) {
    std::array<std::byte, kHeaderCardSize> bytes{};
    EncodeHeaderCard(kEmptyCardFile, bytes);
    std::size_t done = 0;
    const int error = WriteHere(fd, bytes, done);
    if (error != 0 && diagnostics != nullptr) DiagnoseHeaderCard(done, *diagnostics);
    return error;
  });
}

}  // namespace cardfile
