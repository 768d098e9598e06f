// load's lines against what becomes of them: first the parser's (the fields
// of a line, or its refusal word for word), then the record layer's (the
// card a line makes, nothing, or why load refuses it).
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tool/JsonLine.h"
#include "tool/LoadDump.h"
#include "tool/Render.h"

namespace cardfile::tool {
namespace {

// The fields as name=value, a space between them; texts escaped and in
// quotes. A refused line gives "refused: " and why.
std::string Parsed(std::string_view line) {
  // One parser serves one line here. The loop below reads the fields out of the parser itself, so
  // it has to stay alive until the text is built.
  JsonLine parser;
  const LineResult<> parsed = parser.Parse(line);
  // The prefix keeps a refusal apart from a line that parsed to nothing: "{}" gives the empty
  // string, a refused line never does.
  if (!parsed) return "refused: " + parsed.why();
  std::string shown;
  // Fields are shown in the parser's own order and by index, not looked up by name, so a name
  // given twice shows twice: {"a":1,"a":"two"} becomes a=1 a="two".
  for (std::size_t i = 0; i < parser.size(); ++i) {
    const JsonField& field = parser[i];
    if (i != 0) shown += ' ';
    shown += EscapeText(field.name) + "=";
    // The kind alone decides which member of the value is read. The switch has no default, so a
    // kind without a case would show as its name and "=" with nothing behind it.
    const JsonValue& value = field.value;
    switch (value.kind) {
      case JsonKind::kNull:
        shown += "null";
        break;
      case JsonKind::kBool:
        shown += value.boolean ? "true" : "false";
        break;
      case JsonKind::kNumber:
        // The number is printed afresh from its 64-bit value, not copied from the line, which is
        // why 007 is expected back as 7.
        shown += std::to_string(value.number);
        break;
      case JsonKind::kText:
        // The quotes tell a text from the other kinds: the text "true" shows with them, the word
        // true without. Escaping turns bytes that do not print into visible characters, so the
        // expected results can be plain literals.
        shown += "\"" + EscapeText(value.text) + "\"";
        break;
      case JsonKind::kNumbers:
        shown += "[";
        for (std::size_t n = 0; n < value.numbers.size(); ++n) {
          // The comma goes before each number but the first, so an empty array comes out as [] and
          // [ 1,-2 ,3 ] as [1,-2,3].
          shown += (n == 0 ? "" : ",") + std::to_string(value.numbers[n]);
        }
        shown += "]";
        break;
    }
  }
  return shown;
}

struct LineCase {
  const char* what;
  std::string line;
  std::string result;
};

TEST(JsonLineTest, GivesEachLineItsFieldsOrItsRefusal) {
  const LineCase cases[] = {
      {"no fields", "{}", ""},
      {"numbers to the ends of 64 bits",
       R"({"a":0,"b":-9223372036854775808,"c":9223372036854775807})",
       "a=0 b=-9223372036854775808 c=9223372036854775807"},
      {"leading zeros, as ever", R"({"n":007})", "n=7"},
      {"spaces, tabs and a carriage return", " { \"a\" : true ,\t\"b\":false, \"c\":null }\r",
       "a=true b=false c=null"},
      {"plain and escaped texts", R"({"t":"plain","e":"q\"b\\s\/\b\f\n\r\t\u00e9\ud83d\udd11"})",
       R"(t="plain" e="q\"b\\s/\x08\x0c\x0a\x0d\x09\xc3\xa9\xf0\x9f\x94\x91")"},
      {"raw bytes that are no UTF-8 stay", "{\"t\":\"\xff\x80\"}", R"(t="\xff\x80")"},
      {"an escaped name", R"({"r\u0065cord":"card"})", R"(record="card")"},
      {"the byte form", R"({"x":{"bytes":"00fF41"},"y":{"bytes":""}})", R"(x="\x00\xffA" y="")"},
      {"the byte form with escaped digits and spaces",
       R"({"x": { "byt\u0065s" : "\u0034\u0031" } ,"y":"after"})", R"(x="A" y="after")"},
      {"arrays", R"({"d":[],"s":[ 1,-2 ,3 ]})", "d=[] s=[1,-2,3]"},
      {"a name twice is kept twice", R"({"a":1,"a":"two"})", R"(a=1 a="two")"},

      {"nothing", "", "refused: not a JSON object"},
      {"an array", "[1]", "refused: not a JSON object"},
      {"text after no fields", "{} x", "refused: text after the object"},
      {"text after the object", R"({"a":1}})", "refused: text after the object"},
      {"a bare name", "{a:1}", "refused: a string expected"},
      {"a comma before the end", R"({"a":1,})", "refused: a string expected"},
      {"no colon", R"({"a" 1})", "refused: ':' expected"},
      {"no comma", R"({"a":1 "b":2})", "refused: '}' expected"},
      {"cut off", R"({"a":1)", "refused: '}' expected"},
      {"a word run on", R"({"a":truex})", "refused: '}' expected"},
      {"a string cut off", R"({"a":"x)", "refused: a string that does not end"},
      {"a string cut off after an escape", R"({"a":"x\n)", "refused: a string that does not end"},
      {"a string cut off in an escape", R"({"a":"x\)", "refused: a string that does not end"},
      {"a raw tab", "{\"a\":\"x\ty\"}", "refused: a control character in a string"},
      {"a raw control character after an escape", "{\"a\":\"\\n\x01\"}",
       "refused: a control character in a string"},
      {"an unknown escape", R"({"a":"\q"})", "refused: a bad escape"},
      {"a \\u escape that is no hex", R"({"a":"\u12G4"})", "refused: a bad \\u escape"},
      {"a \\u escape cut short", R"({"a":"\u12"})", "refused: a bad \\u escape"},
      {"a high surrogate alone", R"({"a":"\ud800"})", "refused: a lone surrogate"},
      {"a high surrogate before no low one", R"({"a":"\ud800\u0041"})",
       "refused: a lone surrogate"},
      {"a low surrogate alone", R"({"a":"\udc00"})", "refused: a lone surrogate"},
      {"an object of another name", R"({"a":{"byte":"00"}})",
       "refused: an object other than {\"bytes\":...}"},
      {"an object of two fields", R"({"a":{"bytes":"00","b":1}})",
       "refused: an object other than {\"bytes\":...}"},
      {"an empty object", R"({"a":{}})", "refused: a string expected"},
      {"bytes of no hex", R"({"a":{"bytes":"0g"}})", "refused: bytes that are not hex digits"},
      {"bytes of an odd count", R"({"a":{"bytes":"abc"}})",
       "refused: bytes that are not hex digits"},
      {"escaped bytes of no hex", R"({"a":{"bytes":"\u0067\u0030"}})",
       "refused: bytes that are not hex digits"},
      {"an array not closed", R"({"a":[1,2})", "refused: ']' expected"},
      {"an array of a text", R"({"a":["x"]})", "refused: a number expected"},
      {"a comma before the array's end", R"({"a":[1,]})", "refused: a number expected"},
      {"a fraction", R"({"a":1.5})", "refused: a number that is no integer"},
      {"an exponent", R"({"a":1e3})", "refused: a number that is no integer"},
      {"past the largest number", R"({"a":9223372036854775808})",
       "refused: a number past the 64-bit range"},
      {"past the smallest number", R"({"a":-9223372036854775809})",
       "refused: a number past the 64-bit range"},
      {"a sign alone", R"({"a":-})", "refused: a number expected"},
      {"a word cut short", R"({"a":tru})", "refused: \"tru\" is none of true, false and null"},
      {"no value", R"({"a":})", "refused: a value expected after \"a\":"},
  };
  for (const LineCase& c : cases) {
    // The trace puts the row's description into a failure's message; without it all rows would
    // fail at the same place in the source.
    SCOPED_TRACE(c.what);
    // EXPECT and not ASSERT, so that one wrong row does not hide the rows after it.
    EXPECT_EQ(Parsed(c.line), c.result) << c.line;
  }
}

// The parser keeps no fields of a refused line, and its room serves the
// next line.
TEST(JsonLineTest, ARefusedLineLeavesNoFieldsAndTheNextLineParses) {
  // The same parser takes all three lines. A new one for each would have nothing left over and the
  // test would prove nothing.
  JsonLine parser;
  // This fills the parser with an escaped text and an array of two numbers, the leftovers that the
  // later checks would notice.
  ASSERT_TRUE(parser.Parse(R"({"a":"\u00e9","b":[1,2]})"));
  // The line breaks off only after "a" has been read in full, so the parser has a finished field
  // to drop when it refuses "b" for want of a value.
  EXPECT_FALSE(parser.Parse(R"({"a":"x","b":)"));
  EXPECT_EQ(parser.size(), 0u);
  // The kinds change places against the first line: numbers now come first and a text second, so
  // each field lands where the other kind was before.
  ASSERT_TRUE(parser.Parse(R"({"c":[3],"d":"\u0041"})"));
  // Stops the test here if the count is wrong, since the lines below index both fields.
  ASSERT_EQ(parser.size(), 2u);
  // One number and not three or two: the 1 and 2 of the first line must not remain in front of or
  // behind the 3.
  EXPECT_EQ(parser[0].value.numbers.size(), 1u);
  EXPECT_EQ(parser[0].value.numbers[0], 3);
  EXPECT_EQ(parser[1].value.text, "A");
}

// Find gives a name's place in the set, and the set's size for a name it lacks, so a caller has to
// compare with size() before using the result as an index.
TEST(JsonNamesTest, FindsEachNameOfItsSetAndNoOther) {
  for (std::size_t place = 0; place < kLoadFields.size(); ++place) {
    EXPECT_EQ(kLoadFields.Find(kLoadFields[place]), place) << kLoadFields[place];
  }
  // Near misses on purpose: the empty name, a name cut short by a letter, one with a letter too
  // many and one in another case. A lookup that compared only a part of the name, such as its
  // length or first letters, would take some of them.
  for (const std::string_view other :
       {"", "position", "nxt_infile", "file", "date", "tex", "texts", "name_stal", "Text"}) {
    EXPECT_EQ(kLoadFields.Find(other), kLoadFields.size()) << other;
  }
  // Checked while compiling, so the lookup has to stay usable in constant expressions. The place
  // is a fixed number: putting a name in front of "text" breaks the build here until the 8 is
  // changed too.
  static_assert(kLoadFields("text") == 8);
}

// A card as its bytes: its startflag, its stamp and its body's fields, each
// up to its last byte that is not 0, escaped.
std::string Shown(std::span<const char> field) {
  // Only zeros at the end are cut. A field of "hi", a zero, "ab" and more zeros shows as hi\x00ab,
  // a field of zeros alone as "", and one filled to its last byte shows whole.
  std::size_t end = field.size();
  while (end > 0 && field[end - 1] == '\0') --end;
  // The length is passed along because the field may have no closing zero, and a zero inside it
  // must not end the text.
  return "\"" + EscapeText(std::string_view(field.data(), end)) + "\"";
}

// Builds long expected texts: 36 hex digits of stale bytes are 18 bytes, thus 18 times \xaa.
std::string Repeated(std::string_view text, std::size_t times) {
  std::string repeated;
  for (std::size_t i = 0; i < times; ++i) repeated += text;
  return repeated;
}

// Boils ReadRecord's three outcomes down to one text: a refusal, no card, or the card's content in
// a fixed order.
std::string Made(std::string_view line) {
  JsonLine parser;
  // Two layers: the outer result is false for a refusal, the inner optional is empty for a good
  // line that makes no card, such as a header or the end. The outer one must be tested first,
  // since only a good result has an optional to look at.
  const LineResult<std::optional<NewCard>> record = ReadRecord(parser, line);
  if (!record) return "refused: " + record.why();
  if (!*record) return "no card";
  const NewCard& card = **record;
  std::string shown = "flag " + Shown(card.startflag);
  // A card without a stamp shows no "stamp" at all, which keeps it apart from a stamp of 0,0,0.
  if (card.datestamp) {
    shown += " stamp " + std::to_string(card.datestamp->date) + "," +
             std::to_string(card.datestamp->minutes) + "," + std::to_string(card.datestamp->millis);
  }
  // get_if gives null when the body is not a message. The std::get further down then throws for
  // anything but a place, so a further kind of body would need its own branch here.
  if (const auto* message = std::get_if<MessageBodyRecord>(&card.body)) {
    return shown + " message " + Shown(message->bodytext);
  }
  const auto& place = std::get<PlaceBodyRecord>(card.body);
  shown += " place " + Shown(place.name) + " " + Shown(place.file_name) + " " +
           std::to_string(place.first_ptr) + " " + std::to_string(place.last_ptr) + " list";
  // Only list bytes other than zero are shown, as index:value. A list of zeros ends at the word
  // "list", and a byte ff at index 78 shows as 78:255.
  for (std::size_t i = 0; i < place.list.size(); ++i) {
    if (place.list[i] != std::byte{0}) {
      shown += " " + std::to_string(i) + ":" + std::to_string(static_cast<int>(place.list[i]));
    }
  }
  return shown;
}

// Many refused rows lack more than one thing, so their results also fix the order of the checks:
// the rows with a bad stamp have no startflag either, yet the stamp is what must be named. Moving
// a check in ReadRecord can change which reason these rows get.
TEST(ReadRecordTest, GivesEachLineItsCardNothingOrWhyNot) {
  // Records as dump writes them, less some fields that load does not read:
  // a message of the text given (JSON), a room with more fields behind, a
  // card with no fields but those given.
  const auto message = [](const std::string& text, const std::string& more = "") {
    // The text is pasted in as JSON, with its own quotes, so that a row can also pass a bare 1.
    return R"({"record":"card","file":"a","position":21,"complete":true,"datestamp":[1,2,3],)"
           R"("bodysize":21,"startflag":"MSG ","kind":"message","text":)" +
           text + more + "}";
  };
  // Whatever is added must bring its own leading comma. Added empty, the room says nothing about
  // its list, which is a refusal of its own.
  const auto place = [](const std::string& more) {
    return R"({"record":"card","complete":true,"datestamp":[4,5,6],"bodysize":177,)"
           R"("startflag":"","kind":"room/floor","name":"Hall","file_name":"hall.tst",)"
           R"("first_ptr":21,"last_ptr":63)" +
           more + "}";
  };
  // Here the comma is already in place, so the fields given must not start with one.
  const auto card = [](const std::string& fields) {
    return R"({"record":"card","complete":true,)" + fields + "}";
  };
  // Two digits make a byte: 5 zero bytes, 07 at index 5, 72 zero bytes, ff at index 5 + 1 + 72 =
  // 78, and 5 more zero bytes, 84 in all.
  const std::string list = ",\"list\":\"" + std::string(10, '0') + "07" + std::string(144, '0') +
                           "ff" + std::string(10, '0') + "\"";
  const std::string hi = R"(flag "MSG " stamp 1,2,3 message "hi")";
  // Ends with the word "list" so that a row can append the list's bytes to it.
  const std::string hall = R"(flag "" stamp 4,5,6 place "Hall" "hall.tst" 21 63 list)";
  // Limits are tried from both sides. A text of 21 characters fills its field and 22 are refused;
  // behind "hi" and its zero byte 18 stale bytes fit, 2 + 1 + 18 = 21, and 19 do not.
  const LineCase cases[] = {
      {"the header of the last layout", R"({"record":"header","version":2})", "no card"},
      {"the header of the first layout", R"({"record":"header","version":1})", "no card"},
      {"the end", R"({"record":"end","cards":3})", "no card"},
      {"a message", message(R"("hi")"), hi},
      {"a message of 21 characters", message(R"("twenty-one characters")"),
       R"(flag "MSG " stamp 1,2,3 message "twenty-one characters")"},
      {"an escaped text", message(R"("hi")"), hi},
      // Which of two a load should take no line can say.
      {"a field load reads, twice", message(R"("hi")", R"(,"text":"later")"),
       "refused: \"text\" comes twice in the line"},
      {"an escaped name", R"({"r\u0065cord":"end"})", "no card"},
      {"stale bytes behind a text", message(R"("hi")", R"(,"text_stale":"6162")"),
       R"(flag "MSG " stamp 1,2,3 message "hi\x00ab")"},
      {"stale bytes that just fit",
       message(R"("hi")", R"(,"text_stale":")" + std::string(36, 'a') + "\""),
       "flag \"MSG \" stamp 1,2,3 message \"hi\\x00" + Repeated("\\xaa", 18) + "\""},
      {"a room", place(R"(,"list_nonzero":0)"), hall},
      {"a room with its list", place(list), hall + " 5:7 78:255"},
      {"a room with stale bytes", place(R"(,"name_stale":"2121","list_nonzero":0)"),
       R"(flag "" stamp 4,5,6 place "Hall\x00!!" "hall.tst" 21 63 list)"},
      {"a room at the largest positions",
       card(R"("datestamp":[4,5,6],"bodysize":177,"startflag":"","kind":"room/floor",)"
            R"("name":"","file_name":"","first_ptr":-2147483648,"last_ptr":2147483647,)"
            R"("list_nonzero":0)"),
       R"(flag "" stamp 4,5,6 place "" "" -2147483648 2147483647 list)"},

      {"no record", R"({"file":"a"})", "refused: no \"record\""},
      {"a record that is no text", R"({"record":1})", "refused: no \"record\""},
      {"an unknown record", R"({"record":"other"})", "refused: an unknown record \"other\""},
      {"a later layout", R"({"record":"header","version":3})",
       "refused: a dump of a version other than 1 to 2"},
      {"no layout", R"({"record":"header"})", "refused: a dump of a version other than 1 to 2"},
      {"a layout as text", R"({"record":"header","version":"2"})",
       "refused: a dump of a version other than 1 to 2"},
      {"a card cut off", R"({"record":"card","complete":false})",
       "refused: a card cut off by the end of its file"},
      {"a card that says nothing of its end", R"({"record":"card"})",
       "refused: a card cut off by the end of its file"},
      {"no kind", card(R"("bodysize":21)"), "refused: no \"kind\" or \"bodysize\""},
      {"a stamp of two words", card(R"("kind":"message","bodysize":21,"datestamp":[1,2])"),
       "refused: no \"datestamp\" of three 16-bit words"},
      {"a stamp past 16 bits", card(R"("kind":"message","bodysize":21,"datestamp":[1,2,65536])"),
       "refused: no \"datestamp\" of three 16-bit words"},
      {"a negative stamp", card(R"("kind":"message","bodysize":21,"datestamp":[-1,2,3])"),
       "refused: no \"datestamp\" of three 16-bit words"},
      {"no startflag", card(R"("kind":"message","bodysize":21,"datestamp":[1,2,3])"),
       "refused: no text \"startflag\""},
      {"a NUL in the startflag",
       card(R"("kind":"message","bodysize":21,"datestamp":[1,2,3],"startflag":"M\u0000")"),
       "refused: \"startflag\" holds a NUL"},
      {"a NUL in a text", message(R"("a\u0000b")"), "refused: \"text\" holds a NUL"},
      {"a text of another kind first", message("1", R"(,"text":"hi")"),
       "refused: \"text\" comes twice in the line"},
      {"a text too long", message(R"("twenty-two characters!")"),
       "refused: \"text\" is longer than its 21 bytes"},
      {"stale bytes that do not fit",
       message(R"("hi")", R"(,"text_stale":")" + std::string(38, 'a') + "\""),
       "refused: \"text_stale\" does not fit behind the text"},
      {"stale bytes behind a whole text",
       message(R"("twenty-one characters")", R"(,"text_stale":"61")"),
       "refused: \"text_stale\" does not fit behind the text"},
      {"stale bytes of no hex", message(R"("hi")", R"(,"text_stale":"6g")"),
       "refused: \"text_stale\" does not fit behind the text"},
      {"stale bytes as a number", message(R"("hi")", R"(,"text_stale":0)"),
       "refused: \"text_stale\" does not fit behind the text"},
      {"a body size the format does not know",
       card(R"("datestamp":[1,2,3],"bodysize":22,"startflag":"","kind":"message")"),
       "refused: a card of a kind that cannot be loaded (body size 22)"},
      {"a room of a message's size",
       card(R"("datestamp":[1,2,3],"bodysize":21,"startflag":"","kind":"room/floor")"),
       "refused: a card of a kind that cannot be loaded (body size 21)"},
      {"a room with no list", place(""), "refused: a list that is not zero, and not given"},
      {"a room whose list is not given", place(R"(,"list_nonzero":3)"),
       "refused: a list that is not zero, and not given"},
      {"a list too short", place(R"(,"list":"00")"), "refused: a \"list\" that is not 84 bytes"},
      {"a file name too long",
       card(R"("datestamp":[4,5,6],"bodysize":177,"startflag":"","kind":"room/floor",)"
            R"("name":"Hall","file_name":")" +
            std::string(66, 'f') + "\""),
       "refused: \"file_name\" is longer than its 65 bytes"},
      {"no first_ptr",
       card(R"("datestamp":[4,5,6],"bodysize":177,"startflag":"","kind":"room/floor",)"
            R"("name":"Hall","file_name":"hall.tst")"),
       "refused: no 32-bit number \"first_ptr\""},
      {"a last_ptr past 32 bits",
       card(R"("datestamp":[4,5,6],"bodysize":177,"startflag":"","kind":"room/floor",)"
            R"("name":"Hall","file_name":"hall.tst","first_ptr":0,"last_ptr":2147483648)"),
       "refused: no 32-bit number \"last_ptr\""},
      {"a line the parser refuses", message(R"("hi")").substr(1), "refused: not a JSON object"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The line itself is printed on a failure, since many rows are assembled by the lambdas above
    // and cannot be read off the table.
    EXPECT_EQ(Made(c.line), c.result) << c.line;
  }
}

}  // namespace
}  // namespace cardfile::tool
