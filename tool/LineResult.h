// What reading one line of a dump hands back: its value, or why load refuses
// the line, in the words that follow "line N: " in load's message.
//
//   LineResult<std::optional<NewCard>> record = ReadRecord(parser, line);
//   if (!record) return Report(number, record.why());
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace cardfile::tool {

struct Refusal {
  std::string why;
};

template <typename T = void>
class LineResult {
 public:
  LineResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  LineResult(Refusal refusal) : state_(std::in_place_index<1>, std::move(refusal)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Only when ok(); otherwise they throw std::bad_variant_access.
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // Only when !ok().
  const std::string& why() const { return std::get<1>(state_).why; }
  Refusal refusal() const { return std::get<1>(state_); }

 private:
  std::variant<T, Refusal> state_;
};

// A line that holds no value but may be refused: a step of the parser, a
// record that asks for nothing.
template <>
class LineResult<void> {
 public:
  LineResult() = default;
  LineResult(Refusal refusal) : refusal_(std::move(refusal)) {}

  bool ok() const { return !refusal_; }
  explicit operator bool() const { return ok(); }
  // Only when !ok().
  const std::string& why() const { return refusal_->why; }
  Refusal refusal() const { return *refusal_; }

 private:
  std::optional<Refusal> refusal_;
};

}  // namespace cardfile::tool
