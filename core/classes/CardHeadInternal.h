// SaveHeader step by step, for the append (core/write/CardAppend.h): it writes the
// card header together with the body in one transfer and links the previous
// card after that, and it needs the steps of SaveHeader apart to do so.
#pragma once

#include <cstdint>

#include "cardfile/CardHead.h"
#include "core/classes/FieldIo.h"

namespace cardfile {

// The link of the append protocol (LinkPrevious in core/write/CardAppend.h)
// through the file access layer, with SaveHeader's diagnostic. Keeps the
// layer's code of a failed link. The layer's lock table gives each lock back
// only as it was taken: the link's goes back on its own (UnlocksEachLock).
class LayerLinkPort {
 public:
  explicit LayerLinkPort(FileHandle handle) : handle_(handle) {}

  bool TryLockLink(FilePos pos);
  std::size_t WriteLink(FilePos field, FilePos value);
  void ClearLink(FilePos field);
  void UnlockLink(FilePos pos);
  std::uint16_t link_failure() const { return link_failure_; }
  // The link went whole, or none was written.
  bool linked() const { return linked_; }

 protected:
  FileHandle handle_;

 private:
  std::uint16_t link_failure_ = 0;
  bool linked_ = true;
};

class CardHeader::SaveSteps final {
 public:
  // Stamps the card and sets its links; answers whether it is the first card
  // of its file (prevPos equals newPos), which has no card to link.
  static bool Stamp(CardHeader& card, FilePos newPos, FilePos prevPos);
  // The card header's five fields, with SaveHeader's diagnostics.
  static void AddFields(const CardHeader& card, RecordWriter& out, std::uint16_t bodysize);
  // Writes newPos into the nxt_infile of the card at prevPos under a lock of
  // its header; a link written only in part is put back to 0. Answers
  // whether the link went whole.
  static bool Link(FileHandle handle, FilePos newPos, FilePos prevPos);
  static void SetSavedWhole(CardHeader& card, bool whole) { card.header_saved_whole_ = whole; }
};

}  // namespace cardfile
