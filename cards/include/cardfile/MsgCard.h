// A message: a card header and one text of at most 21 characters.
#pragma once

#include <array>

#include "cardfile/CardHead.h"
#include "cardfile/Export.h"

namespace cardfile {

class CARDFILE_EXPORT MessageCard final : public CardHeader {
 public:
  static const ClassDescriptor kDescriptor;

  MessageCard();

  // Appends the card at the tail of file and rewrites its header card.
  // IoStatus is 0 when the card is in the file, and otherwise says what kept
  // it out: the code OpenFileForAppend left (file.OpenStatus()) when the file
  // did not open or its lock was refused, 13 when the header card does not
  // describe the file, 39 when the card would end past the largest
  // position, or the code of the first write that failed.
  // REQUIRES: file was opened for the append.
  virtual void SaveSelf(FirstCard& file);
  // Loads the card at the current position; leaves the position behind it.
  virtual void LoadSelf(FileHandle handle);
  // Reads the text from the console; no prompt, no line end.
  virtual void InputSelf();
  // Shows date and text on one line.
  virtual void ShowSelf();
  virtual bool NextMessage(FileHandle handle);
  virtual bool PrevMessage(FileHandle handle);

  std::array<char, kMessageTextSize> bodytext{};
};

inline constexpr std::uint32_t kMessageCardLength = kCardHeaderSize + kMessageBodySize;

}  // namespace cardfile
