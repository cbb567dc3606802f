#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/schema.h"

// The object cache's encoding. Values are encoded in batches, field by field, so that equal fields of many
// records lie together and their lengths and numbers pack densely. A file holds one value and no header.
namespace remote::cache::encoding {

namespace schema = common::schema;
using Bytes = std::vector<std::uint8_t>;
using Numbers = std::vector<std::uint64_t>;

// Lengths from this one on are written again in full in the large part of their column.
inline constexpr std::uint8_t kLargeLength = 255;

// The encoder's lists of one value come from one arena, which a small value's fit into without an allocation.
template <class T>
using Scratch = std::pmr::vector<T>;

void put_bytes(std::string& out, std::span<const std::uint8_t> values);
// `width` is 8 for unsigned 64-bit values and 4 for signed 32-bit ones, which come sign-extended.
void put_integers(std::string& out, const Scratch<std::uint64_t>& values, unsigned width);

// Every take checks that the input holds that much before it allocates, and throws Malformed otherwise.
class Input {
 public:
  struct Malformed {};

  explicit Input(std::string_view bytes) : rest_(bytes) {}

  bool at_end() const { return rest_.empty(); }
  std::string_view take(std::uint64_t size);
  Bytes take_bytes(std::uint64_t count);
  Numbers take_integers(std::uint64_t count, unsigned width);
  // Also gives their sum.
  Numbers take_lengths(std::uint64_t count, std::uint64_t& total);
  std::string_view take_texts(const Numbers& lengths, std::uint64_t total);

 private:
  std::uint64_t take_little_endian(unsigned width);

  std::string_view rest_;
};

template <class T>
using Batch = Scratch<const T*>;

// The columns of a batch of T. `encode` writes them; `parse` checks them and keeps what it needs; `next` then
// builds the values one after another and cannot fail.
//
// No batch's columns take more than kMostFixed bytes plus `most` of each value, so that the output is
// allocated once.
template <class T>
class Column;

template <class T>
void put_sizes(std::string& out, const Batch<T>& batch) {
  Scratch<std::uint8_t> small(batch.size(), batch.get_allocator());
  Scratch<std::uint64_t> large(batch.get_allocator());
  for (std::size_t index = 0; index < batch.size(); ++index) {
    const std::size_t size = batch[index]->size();
    small[index] = static_cast<std::uint8_t>(std::min<std::size_t>(size, kLargeLength));
    if (size >= kLargeLength) large.push_back(size);
  }
  put_bytes(out, small);
  put_integers(out, large, 8);
}

// A byte column holds a header and a minimum, then at most a byte per value; the large part a header and
// a minimum at full width, then at most 8 bytes per value.
inline constexpr std::size_t kLengthsMostFixed = 2 + 1 + 8 + 2;
constexpr std::size_t most_for_length(std::size_t length) { return 1 + (length >= kLargeLength ? 8 : 0); }

// The length column in front of strings and lists.
class Lengths {
 protected:
  std::uint64_t parse_lengths(Input& input, std::uint64_t count) {
    std::uint64_t total = 0;
    lengths_ = input.take_lengths(count, total);
    return total;
  }
  std::size_t next_length() { return lengths_[index_++]; }

  Numbers lengths_;

 private:
  std::size_t index_ = 0;
};

template <>
class Column<std::string> : Lengths {
 public:
  static constexpr std::size_t kMostFixed = kLengthsMostFixed;
  static std::size_t most(const std::string& text) { return most_for_length(text.size()) + text.size(); }
  static void encode(std::string& out, const Batch<std::string>& batch) {
    put_sizes(out, batch);
    for (const std::string* text : batch) out += *text;
  }
  void parse(Input& input, std::uint64_t count) {
    const std::uint64_t total = parse_lengths(input, count);
    texts_ = input.take_texts(lengths_, total);
  }
  void next(std::string& value) {
    // Built at its size rather than grown from the empty string.
    const std::size_t size = next_length();
    value = std::string(texts_.data(), size);
    texts_.remove_prefix(size);
  }

 private:
  std::string_view texts_;
};

template <>
class Column<Bytes> : Lengths {
 public:
  static constexpr std::size_t kMostFixed = kLengthsMostFixed + 2;
  static std::size_t most(const Bytes& bytes) { return most_for_length(bytes.size()) + bytes.size(); }
  static void encode(std::string& out, const Batch<Bytes>& batch) {
    put_sizes(out, batch);
    Scratch<std::uint8_t> all(batch.get_allocator());
    for (const Bytes* bytes : batch) all.insert(all.end(), bytes->begin(), bytes->end());
    put_bytes(out, all);
  }
  void parse(Input& input, std::uint64_t count) { all_ = input.take_bytes(parse_lengths(input, count)); }
  void next(Bytes& value) {
    const auto start = all_.begin() + used_;
    value.assign(start, start + next_length());
    used_ += value.size();
  }

 private:
  Bytes all_;
  std::size_t used_ = 0;
};

template <>
class Column<bool> {
 public:
  static constexpr std::size_t kMostFixed = 0;
  static std::size_t most(bool) { return 1; }
  static void encode(std::string& out, const Batch<bool>& batch) {
    for (std::size_t index = 0; index < batch.size(); ++index) {
      if (index % 8 == 0) out += '\0';
      out.back() |= *batch[index] << index % 8;
    }
  }
  void parse(Input& input, std::uint64_t count) { bits_ = input.take((count + 7) / 8); }
  void next(bool& value) {
    value = bits_[index_ / 8] >> index_ % 8 & 1;
    ++index_;
  }

 private:
  std::string_view bits_;
  std::size_t index_ = 0;
};

template <schema::Integer T>
class Column<T> {
  static_assert(std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int32_t>);

 public:
  // A header and a minimum, and for values of one byte the header and minimum of their byte column.
  static constexpr std::size_t kMostFixed = 1 + sizeof(T) + 2;
  static std::size_t most(T) { return sizeof(T); }
  static void encode(std::string& out, const Batch<T>& batch) {
    Scratch<std::uint64_t> values(batch.get_allocator());
    values.reserve(batch.size());
    for (const T* value : batch) values.push_back(*value);
    put_integers(out, values, sizeof(T));
  }
  void parse(Input& input, std::uint64_t count) { values_ = input.take_integers(count, sizeof(T)); }
  void next(T& value) { value = static_cast<T>(values_[index_++]); }

 private:
  Numbers values_;
  std::size_t index_ = 0;
};

template <class T>
class Column<std::vector<T>> : Lengths {
 public:
  static constexpr std::size_t kMostFixed = kLengthsMostFixed + Column<T>::kMostFixed;
  static std::size_t most(const std::vector<T>& list) {
    std::size_t bytes = most_for_length(list.size());
    for (const T& element : list) bytes += Column<T>::most(element);
    return bytes;
  }
  static void encode(std::string& out, const Batch<std::vector<T>>& batch) {
    put_sizes(out, batch);
    Batch<T> elements(batch.get_allocator());
    for (const std::vector<T>* list : batch) {
      for (const T& element : *list) elements.push_back(&element);
    }
    Column<T>::encode(out, elements);
  }
  void parse(Input& input, std::uint64_t count) { elements_.parse(input, parse_lengths(input, count)); }
  void next(std::vector<T>& list) {
    // Each element is made where it is filled in, while it is in the cache, rather than all of them first.
    const std::size_t size = next_length();
    list.clear();
    list.reserve(size);
    while (list.size() < size) elements_.next(list.emplace_back());
  }

 private:
  Column<T> elements_;
};

template <class... Fields>
std::tuple<Column<typename Fields::Type>...> columns_of(const std::tuple<Fields...>&);

template <schema::Record T>
class Column<T> {
 public:
  static constexpr std::size_t kMostFixed = std::apply(
      [](const auto&... fields) {
        return (std::size_t{0} + ... + Column<typename std::decay_t<decltype(fields)>::Type>::kMostFixed);
      },
      schema::kRecord<T>.fields);
  static std::size_t most(const T& record) {
    std::size_t bytes = 0;
    schema::for_each_field<T>([&]<class Field>(const Field& field) {
      bytes += Column<typename Field::Type>::most(record.*field.member);
    });
    return bytes;
  }
  static void encode(std::string& out, const Batch<T>& batch) {
    schema::for_each_field<T>([&]<class Field>(const Field& field) {
      Batch<typename Field::Type> members(batch.get_allocator());
      members.reserve(batch.size());
      for (const T* record : batch) members.push_back(&(record->*field.member));
      Column<typename Field::Type>::encode(out, members);
    });
  }
  void parse(Input& input, std::uint64_t count) {
    std::apply([&](auto&... columns) { (columns.parse(input, count), ...); }, columns_);
  }
  void next(T& record) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (std::get<I>(columns_).next(record.*std::get<I>(schema::kRecord<T>.fields).member), ...);
    }
    (std::make_index_sequence<schema::kFieldCount<T>>());
  }

 private:
  decltype(columns_of(schema::kRecord<T>.fields)) columns_;
};

template <class T>
std::string encode(const T& value) {
  std::string out;
  out.reserve(Column<T>::kMostFixed + Column<T>::most(value));
  std::array<std::byte, 4096> small_lists;
  std::pmr::monotonic_buffer_resource arena(small_lists.data(), small_lists.size());
  Column<T>::encode(out, Batch<T>({&value}, &arena));
  return out;
}

// The whole input is checked before anything is built.
template <class T>
std::optional<T> decode(std::string_view bytes) {
  Input input(bytes);
  Column<T> column;
  try {
    column.parse(input, 1);
  } catch (const Input::Malformed&) {
    return std::nullopt;
  }
  if (!input.at_end()) return std::nullopt;
  T value{};
  column.next(value);
  return value;
}

}  // namespace remote::cache::encoding
