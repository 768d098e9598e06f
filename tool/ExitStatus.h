// The exit statuses of `cardfile`, one set for every command; cardfile(1)
// tells under EXIT STATUS what each means to each command. A run over
// several FILEs ends with the highest of their statuses.
#pragma once

namespace cardfile::tool {

// Unscoped, so that a status is the int that main answers and std::max
// takes the worst of several.
enum ExitStatus : int {
  // Done: every FILE is sound, made, appended to or loaded as asked.
  kExitSound = 0,
  // A FILE is damaged: check and stat found a problem, dump's walk stopped
  // short, repair found nothing to salvage.
  kExitDamaged = 1,
  // Not done: a file could not be read or written, or the arguments or the
  // input are wrong (a refused text, a bad line of a dump).
  kExitTrouble = 2,
  // A FILE holds no plausible header card: it is no card file at all.
  kExitNotACardFile = 3,
};

}  // namespace cardfile::tool
