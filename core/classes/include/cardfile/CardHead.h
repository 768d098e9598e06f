// The card header: the 21 bytes that begin every card (startflag, nxt_infile,
// prv_infile, datestamp, bodysize), and CardHeader, the root of every card
// kind, which saves and loads them, links a new card to the one before it and
// steps along the chain. Not to be confused with the header card, the 21 bytes
// at the start of every card file (FirstCard.h).
#pragma once

#include <array>
#include <cstdint>

#include "cardfile/CardFormat.h"
#include "cardfile/Export.h"
#include "cardfile/FileAccess.h"
#include "cardfile/FirstCard.h"
#include "cardfile/Objects.h"
#include "cardfile/TimeDate.h"

namespace cardfile {

class RecordReader;

class CARDFILE_EXPORT CardHeader {
 public:
  static const ClassDescriptor kDescriptor;

  CardHeader(const CardHeader&) = delete;
  CardHeader& operator=(const CardHeader&) = delete;

  // Stamps the card, writes its header at the current position, links the
  // card at prevPos to it (unless prevPos equals newPos: the file holds no
  // card yet) and adds 21 to tailByte.
  // REQUIRES: the position is at newPos. Leaves it inside the previous card.
  virtual void SaveHeader(FileHandle handle, FilePos newPos, FilePos& prevPos, FilePos& tailByte,
                          std::uint16_t bodysize);
  // Reads a card header at the current position; leaves it at the body.
  virtual void LoadHeader(FileHandle handle, std::uint16_t& bodysize);
  // Shows the date as " yy-mm-dd " with blank-padded numbers; ends no line.
  virtual void ShowDate();
  // Moves to the next (previous) card and answers true, or answers false at
  // the end of the chain without moving.
  virtual bool NextCard(FileHandle handle);
  virtual bool PrevCard(FileHandle handle);

  std::array<char, kStartFlagSize> startflag{};
  DateStamp datestamp{};
  std::uint16_t headsize = kCardHeaderSize;
  FilePos nxt_infile = kNoCard;
  FilePos prv_infile = kNoCard;

  // Bytes delivered by the last load of this card, header and body.
  std::uint32_t loaded_bytes() const { return loaded_bytes_; }
  // The last SaveHeader wrote every field, the link included, completely.
  bool header_saved_whole() const { return header_saved_whole_; }

  // SaveHeader step by step, for the library's append, which writes the
  // card header and the body in one transfer (core/classes/CardHeadInternal.h).
  class SaveSteps;

 protected:
  CardHeader() = default;
  ~CardHeader() = default;

  // For a card kind that loads its whole card in one transfer: the card
  // header's fields go first into the record, the body's after them, and
  // the bytes the record delivered are the card's.
  void AddHeaderFields(RecordReader& in, std::uint16_t& bodysize);
  void SetLoaded(std::uint32_t bytes) { loaded_bytes_ = bytes; }

 private:
  std::uint32_t loaded_bytes_ = 0;
  bool header_saved_whole_ = false;
};

}  // namespace cardfile
