// A wait for another process (for a lock) under which nothing is being
// written: the interrupt key, hang-up and terminate may end the program in
// it, as in a console operation, since no card can be cut in half then.
#pragma once

#include "cardfile/Export.h"

namespace cardfile {

// While one lives, an interrupt that is held, or that arrives, ends the
// program with kExitInterrupted (cardfile/Frame.h) at once.
class CARDFILE_EXPORT InterruptibleWait final {
 public:
  InterruptibleWait();
  ~InterruptibleWait();
  InterruptibleWait(const InterruptibleWait&) = delete;
  InterruptibleWait& operator=(const InterruptibleWait&) = delete;
};

}  // namespace cardfile
