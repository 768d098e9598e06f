// The root of every card kind: the 21-byte card header that begins each card,
// the link to the card appended before, and the walk along the chain.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "cardfile/CardFormat.h"
#include "cardfile/FileAccess.h"
#include "cardfile/FirstCard.h"
#include "cardfile/Objects.h"
#include "cardfile/TimeDate.h"

namespace cardfile {

class CardHeader {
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

 protected:
  CardHeader() = default;
  ~CardHeader() = default;

  // Appends this card at file's tail: locks its range, writes header and
  // body, links it, and rewrites the header card, but only when the whole
  // card went to disk; a file that an append could damage gets refusal and
  // nothing else. write_body answers whether the body was written whole.
  void AppendCard(FirstCard& file, std::uint16_t bodysize, std::string_view refusal,
                  const std::function<bool(FileHandle)>& write_body);

  void CountLoaded(std::uint32_t bytes) { loaded_bytes_ += bytes; }

 private:
  std::uint32_t loaded_bytes_ = 0;
  bool header_saved_whole_ = false;
};

// Walks the chain of the open file from HeadCard with the work card: load a
// card, show it if it was read whole, go on to the next. Follows links only
// forward and only below the TailByte the walk began with; a link that leads
// back ends the walk with broken_link.
struct CardWalk {
  FirstCard& file;
  CardHeader& work;
  std::uint32_t card_length;
  std::string_view broken_link;
  std::function<void(FileHandle)> load;
  std::function<void()> show;
  std::function<bool(FileHandle)> next;
};
void WalkCards(const CardWalk& walk);

}  // namespace cardfile
