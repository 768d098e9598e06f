/*
 * Ties the interruptible-wait mark to an object's lifetime; a signal already held ends the program
 * in the constructor.
 */
#include "cardfile/InterruptibleWait.h"

#include "frame/Interrupt.h"

namespace cardfile {

InterruptibleWait::InterruptibleWait() {
  BeginInterruptibleWait();
}

InterruptibleWait::~InterruptibleWait() {
  EndInterruptibleWait();
}

}  // namespace cardfile
