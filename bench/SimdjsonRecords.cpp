// Built twice, with CARDFILE_SIMDJSON_MAKER naming the maker of each build.
#include "bench/SimdjsonRecords.h"

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "tool/LoadDump.h"

namespace cardfile::bench {
namespace {

namespace od = simdjson::ondemand;

// The stream's window: a document must fit into one.
constexpr std::size_t kBatch = std::size_t{1} << 20;

tool::Refusal Refused(simdjson::error_code error) {
  return tool::Refusal{simdjson::error_message(error)};
}

class Records final : public SimdjsonRecords {
 public:
  explicit Records(bool every_field) : every_field_(every_field) {}

  std::string Name() const override {
    return std::string("simdjson_") + SIMDJSON_STRINGIFY(SIMDJSON_BUILTIN_IMPLEMENTATION) +
           (every_field_ ? "_every_field" : "");
  }

  tool::LineResult<std::optional<NewCard>> Read(std::string_view line,
                                                std::size_t capacity) override {
    od::document doc;
    if (auto error = parser_.iterate(line.data(), line.size(), capacity).get(doc)) {
      return Refused(error);
    }
    tool::LineResult<std::optional<NewCard>> record = ReadDocument(doc);
    if (record && doc.current_location().error() != simdjson::OUT_OF_BOUNDS) {
      return tool::Refusal{"text after the object"};
    }
    return record;
  }

  tool::LineResult<> ReadMany(
      std::string_view lines, std::size_t capacity,
      const std::function<void(const std::optional<NewCard>&)>& take) override {
    od::document_stream stream;
    if (lines.size() + simdjson::SIMDJSON_PADDING > capacity) return tool::Refusal{"no padding"};
    if (auto error = parser_.iterate_many(lines.data(), lines.size(), kBatch).get(stream)) {
      return Refused(error);
    }
    for (auto doc : stream) {
      od::document_reference ref;
      if (auto error = std::move(doc).get(ref)) return Refused(error);
      tool::LineResult<std::optional<NewCard>> record = ReadDocument(ref);
      if (!record) return record.refusal();
      take(*record);
    }
    return {};
  }

 private:
  // The fields load reads into the record layer, each the first of its
  // name. The others On Demand skips without looking into them, unless
  // every field is read, as the own parser does: then they are read into a
  // room of their own (place kLoadFields.size()) and forgotten.
  template <typename Document>
  tool::LineResult<std::optional<NewCard>> ReadDocument(Document& doc) {
    od::object object;
    if (auto error = doc.get_object().get(object)) return Refused(error);
    tool::RecordFields fields;
    std::array<bool, tool::kLoadFields.size()> seen{};
    for (auto field : object) {
      std::string_view key;
      if (auto error = field.unescaped_key().get(key)) return Refused(error);
      std::size_t place = tool::kLoadFields.Find(key);
      const bool read = place < tool::kLoadFields.size() && !seen[place];
      if (!read && !every_field_) continue;
      if (read) {
        seen[place] = true;
      } else {
        place = tool::kLoadFields.size();
      }
      od::value value;
      if (auto error = field.value().get(value)) return Refused(error);
      if (tool::LineResult<> got = Convert(value, place); !got) return got.refusal();
      if (read) fields.Offer(place, values_[place]);
    }
    return tool::ReadRecord(fields);
  }

  // Inline, as On Demand wants its values: out of line, it is a third slower.
  simdjson_inline tool::LineResult<> Convert(od::value& value, std::size_t place) {
    od::json_type type;
    if (auto error = value.type().get(type)) return Refused(error);
    tool::JsonValue& got = values_[place];
    got = tool::JsonValue();
    switch (type) {
      case od::json_type::string:
        got.kind = tool::JsonKind::kText;
        if (auto error = value.get_string().get(got.text)) return Refused(error);
        break;
      case od::json_type::number:
        got.kind = tool::JsonKind::kNumber;
        if (auto error = value.get_int64().get(got.number)) return Refused(error);
        break;
      case od::json_type::boolean:
        got.kind = tool::JsonKind::kBool;
        if (auto error = value.get_bool().get(got.boolean)) return Refused(error);
        break;
      case od::json_type::null:
        got.kind = tool::JsonKind::kNull;
        break;
      case od::json_type::array: {
        got.kind = tool::JsonKind::kNumbers;
        od::array array;
        if (auto error = value.get_array().get(array)) return Refused(error);
        std::vector<std::int64_t>& numbers = numbers_[place];
        numbers.clear();
        for (auto element : array) {
          std::int64_t number = 0;
          if (auto error = element.get_int64().get(number)) return Refused(error);
          numbers.push_back(number);
        }
        got.numbers = numbers;
        break;
      }
      case od::json_type::object: {
        od::object inner;
        if (auto error = value.get_object().get(inner)) return Refused(error);
        std::string_view hex;
        if (auto error = inner.find_field("bytes").get_string().get(hex)) return Refused(error);
        std::optional<std::string> decoded = tool::FromHex(hex);
        if (!decoded) return tool::Refusal{"bytes that are not hex digits"};
        std::string& room = bytes_[place];
        room = std::move(*decoded);
        got.kind = tool::JsonKind::kText;
        got.text = room;
        break;
      }
    }
    return {};
  }

  bool every_field_;
  od::parser parser_;
  // The values of one record, and its arrays and byte forms, a room for each field, so
  // that no view moves; kept from record to record.
  std::array<tool::JsonValue, tool::kLoadFields.size() + 1> values_;
  std::array<std::vector<std::int64_t>, tool::kLoadFields.size() + 1> numbers_;
  std::array<std::string, tool::kLoadFields.size() + 1> bytes_;
};

}  // namespace

std::unique_ptr<SimdjsonRecords> CARDFILE_SIMDJSON_MAKER(bool every_field) {
  return std::make_unique<Records>(every_field);
}

}  // namespace cardfile::bench
