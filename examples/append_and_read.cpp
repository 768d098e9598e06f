// Appends three messages to a card file, made when it is missing, and reads
// every message of it back.
#include <cardfile/CardReader.h>
#include <cardfile/CardWriter.h>

#include <iostream>

namespace {

int Report(const cardfile::Error& error) {
  std::cerr << error.file << ": " << error.text;
  if (!error.step.empty()) std::cerr << " (" << error.step << ")";
  std::cerr << '\n';
  return 1;
}

}  // namespace

int main() {
  // The file stays open; each append takes the header card's lock and
  // gives it back, so other programs can read and append meanwhile.
  auto writer = cardfile::CardWriter::Open("notes.msg", cardfile::WriterOpen::kCreate);
  if (!writer) return Report(writer.error());
  for (const char* text : {"Kettle is on", "Back at five", "Milk!"}) {
    auto added = writer->Append(cardfile::NewCard::Message(text));
    if (!added) return Report(added.error());
  }

  auto reader = cardfile::CardReader::Open("notes.msg");
  if (!reader) return Report(reader.error());
  cardfile::CardCursor cards = reader->Cards();
  while (cards.Next()) {
    if (const cardfile::MessageBodyRecord* message = cards.card().message()) {
      std::cout << cards.card().position << ": " << cardfile::FieldText(message->bodytext) << '\n';
    }
  }
  if (cards.error()) return Report(*cards.error());
  return cards.stop()->Complete() ? 0 : 1;
}
