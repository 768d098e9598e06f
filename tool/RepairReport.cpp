/*
 * Words the repair of one file: a line for each run of cards kept, each stretch of bytes left or
 * cut and each field set, then a summary from Finish or an error from Fail. Each line is built in
 * room taken from writer_ and handed back through Written with the place where it ends. Finish and
 * Fail flush writer_, so one of them has to close the report. In quiet mode the single lines are
 * dropped, but fields_ goes on counting for the summary.
 */
#include "tool/RepairReport.h"

#include <string>

#include "tool/CommandLine.h"
#include "tool/Render.h"

namespace cardfile::tool {
namespace {

// The plural forms begin with a space because Kept puts a number before them; the singular takes
// the number's place with its article.
std::string_view KindOfCards(std::uint16_t bodysize, bool one) {
  if (KindOf(bodysize) == BodyKind::kMessage) return one ? "a message card" : " message cards";
  return one ? "a room or floor card" : " room or floor cards";
}

// Counts of zero bytes are left out, so a simple case reads "3 cards kept, 1 byte cut".
std::string Counts(const RepairSummary& summary) {
  std::string text = Plural(summary.cards, "card", "cards") + " kept";
  if (summary.gap_bytes != 0) {
    text += ", " + Plural(static_cast<std::uint64_t>(summary.gap_bytes), "byte", "bytes") +
            " left between cards";
  }
  if (summary.cut_bytes != 0) {
    text += ", " + Plural(static_cast<std::uint64_t>(summary.cut_bytes), "byte", "bytes") + " cut";
  }
  return text;
}

// The longest fixed text of a line, with room for its numbers.
constexpr std::size_t kLineRoom = 200;

}  // namespace

// start_ is made from shown_, so shown_ has to be declared before it in the class.
RepairLines::RepairLines(std::string_view name, std::ostream& out, bool quiet)
    : name_(name),
      shown_(ShownName(name)),
      start_(shown_ + ": offset "),
      quiet_(quiet),
      writer_(out) {}

// room is the length of the caller's own text, a field name or a reason, which kLineRoom does not
// cover. It is asked for up front because the Put functions do not check.
char* RepairLines::Start(std::size_t room, std::int64_t offset) {
  char* at = writer_.Room(start_.size() + room + kLineRoom);
  at = PutText(at, start_);
  return PutDecimal(at, offset);
}

// A card is told by its position, as check and dump tell it; a field or a
// stretch of bytes by its offset.
char* RepairLines::StartAtCard(FilePos position) {
  char* at = writer_.Room(shown_.size() + kLineRoom);
  at = PutText(at, shown_);
  at = PutText(at, ": position ");
  return PutDecimal(at, std::int64_t{position});
}

// A repair of millions of cards tells millions of changes of the same few
// fields: the text before each one's numbers is put together once.
const std::string& RepairLines::SetText(std::string_view field) {
  // Compares address and length, not the characters, so a field repeated in a row costs no search.
  // The text behind a field's view must therefore stay unchanged while this object is in use.
  if (field.data() == last_field_.data() && field.size() == last_field_.size()) {
    return *last_text_;
  }
  last_field_ = field;
  for (const auto& [name, text] : set_texts_) {
    if (name == field) return *(last_text_ = &text);
  }
  // last_text_ is set again by the same statement that adds the entry, so it holds even if the
  // list moves its elements to grow.
  return *(last_text_ =
               &set_texts_.emplace_back(std::string(field), ": set " + std::string(field)).second);
}

void RepairLines::Kept(const KeptCards& cards) {
  if (quiet_) return;
  char* at = StartAtCard(cards.position);
  const bool one = cards.count == 1;
  at = PutText(at, ": kept ");
  if (!one) at = PutDecimal(at, cards.count);
  at = PutText(at, KindOfCards(cards.bodysize, one));
  at = PutText(at, " of ");
  // Header and body together. The sum is made 64 bits wide because PutDecimal has only 64-bit
  // overloads, and a plain int would fit both equally.
  at = PutDecimal(at, std::int64_t{kCardHeaderSize} + cards.bodysize);
  at = PutText(at, " bytes");
  if (!one) {
    at = PutText(at, " each, up to offset ");
    at = PutDecimal(at, cards.End());
  }
  if (cards.damaged_header) {
    at = PutText(at,
                 ", whose card header is damaged: its links and the cards around it say "
                 "where it ends");
  }
  *at++ = '\n';
  writer_.Written(at);
}

void RepairLines::Skipped(const RepairCut& bytes) {
  if (quiet_) return;
  char* at = Start(bytes.why.size(), bytes.offset);
  // past_tail picks the verb here and the explanation below, so the two must stay in step.
  at = PutText(at, bytes.past_tail ? ": cut " : ": left ");
  at = PutDecimal(at, bytes.bytes);
  at = PutText(at, bytes.bytes == 1 ? " byte" : " bytes");
  at = PutText(at, bytes.past_tail ? ", which stay past TailByte: "
                                   : " between cards, which the chain leads over: ");
  at = PutText(at, bytes.why);
  *at++ = '\n';
  writer_.Written(at);
}

void RepairLines::Changed(const RepairChange& change) {
  // Counted before the quiet return, as Finish tells this number in quiet mode only.
  ++fields_;
  if (quiet_) return;
  char* at = Start(change.field.size(), change.offset);
  at = PutText(at, SetText(change.field));
  if (change.from) {
    at = PutText(at, " from ");
    at = PutDecimal(at, *change.from);
    at = PutText(at, " to ");
    at = PutDecimal(at, change.to);
  } else {
    at = PutText(at, " to ");
    at = PutDecimal(at, change.to);
    at = PutText(at, " (the file ended before it)");
  }
  *at++ = '\n';
  writer_.Written(at);
}

int RepairLines::Finish(const RepairSummary& summary, bool dry_run) {
  std::string text;
  if (summary.verdict == RepairVerdict::kAlreadySound) {
    text = shown_ + ": sound, " + Plural(summary.cards, "card", "cards") + "; nothing to repair\n";
  } else if (summary.verdict == RepairVerdict::kNothingToSalvage) {
    text = shown_ +
           ": nothing to salvage: its first 21 bytes are no header card, and no card follows "
           "right behind them; nothing written\n";
  } else {
    if (!summary.backup.empty()) text = shown_ + ": backup: " + ShownName(summary.backup) + '\n';
    text +=
        shown_ + (dry_run ? ": dry run: would be repaired, " : ": repaired, ") + Counts(summary);
    if (quiet_) text += ", " + Plural(fields_, "field", "fields") + (dry_run ? " to set" : " set");
    text += dry_run ? "; nothing written\n" : "\n";
  }
  // Goes through writer_ and not straight to the stream, so that it lands behind the lines still
  // held there.
  char* at = writer_.Room(text.size());
  writer_.Written(PutText(at, text));
  writer_.Flush();
  // A dry run that found something to repair answers kExitSound, just as a finished repair does.
  return summary.verdict == RepairVerdict::kNothingToSalvage ? kExitDamaged : kExitSound;
}

int RepairLines::Fail(const Error& error, std::ostream& out, std::ostream& err) {
  // Lines about changes already told have to come out ahead of the error.
  writer_.Flush();
  // A file that cannot be opened is told as every command that reads it
  // tells it; from the lock on, the step says how far the repair went.
  Error shown = error;
  if (shown.step == "open") shown.step.clear();
  const int status = ReportFailure(shown, out, err);
  // The backup is mentioned only when the error is about the file under repair. The comparison
  // needs the name as given, not the escaped one.
  if (!backup_.empty() && error.file == name_) {
    err << "cardfile: " << shown_ << ": the file as it was is in " << ShownName(backup_) << '\n';
  }
  return status;
}

}  // namespace cardfile::tool
