/*
 * Packs columns of bytes and integers as densely as their range allows and reads them back.
 * put_integers picks a byte width and hands one-byte columns on to put_bytes, which fits several
 * small values into a byte; take_integers and take_bytes mirror them step by step. No count is
 * stored here, so the reader has to pass the count that was written and take the columns in the
 * order they were put. Input that does not fit ends in a throw from require.
 */
#include "remote/cache_encoding.h"

#include <algorithm>
#include <bit>

#include "common/text.h"

namespace remote::cache::encoding {
namespace {

// A packed byte holds `per_byte` values as the digits of a number in `base`, the first value lowest.
struct Packing {
  unsigned base;
  unsigned per_byte;
};
// The index is the kind that the header stores, so reordering changes the format. densest_packing
// relies on the falling bases, and a full group must fit in a byte: 6 * 6 * 6 = 216.
constexpr Packing kPackings[] = {{256, 1}, {16, 2}, {6, 3}, {4, 4}, {3, 5}, {2, 8}};

// The reader applies this limit too, to know whether a header is there at all.
constexpr std::size_t kFewestWithHeader = 3;
// With fewer values, storing the minimum costs more than subtracting it saves.
constexpr std::size_t kFewestWithOffset = 6;
constexpr std::uint64_t kMaxTotalLength = (std::uint64_t{1} << 51) - 2;

// Searches back from the densest entry until max fits in one digit: 5 gives kind 2 and 16 gives
// kind 0. A max above 255 would run off the table.
unsigned densest_packing(unsigned max) {
  unsigned kind = std::size(kPackings) - 1;
  while (max >= kPackings[kind].base) --kind;
  return kind;
}

// Both kinds of column start with this; an odd header says that the minimum follows.
char header(unsigned kind, bool offset) { return static_cast<char>(2 * kind - offset); }

unsigned narrowest_width(std::uint64_t max, unsigned full_width) {
  unsigned width = 1;
  while (width < full_width && max >> 8 * width != 0) width *= 2;
  return width;
}

void put_little_endian(std::string& out, std::uint64_t value, unsigned width) {
  for (unsigned byte = 0; byte < width; ++byte) out += static_cast<char>(value >> 8 * byte);
}

// With the base known here, taking the digits costs no division.
template <unsigned Kind>
Bytes unpack(std::string_view packed, std::uint64_t count, unsigned offset) {
  constexpr Packing kPacking = kPackings[Kind];
  Bytes values(count);
  std::size_t at = 0;
  for (const char group : packed) {
    unsigned digits = static_cast<std::uint8_t>(group);
    const std::size_t end = std::min<std::size_t>(at + kPacking.per_byte, count);
    for (; at < end; ++at, digits /= kPacking.base) values[at] = digits % kPacking.base + offset;
  }
  return values;
}

void require(bool condition) {
  if (!condition) throw Input::Malformed{};
}

}  // namespace

void put_bytes(std::string& out, std::span<const std::uint8_t> values) {
  unsigned kind = 0;
  unsigned offset = 0;
  if (values.size() >= kFewestWithHeader) {
    const auto [min, max] = std::ranges::minmax(values);
    // The minimum is stored only if it makes the packing denser. Six values from 20 to 23 are kind
    // 0 by their maximum but kind 3 by their range: header 5, minimum 20 and two packed bytes,
    // instead of seven bytes.
    const bool shifted =
        values.size() >= kFewestWithOffset && densest_packing(max - min) > densest_packing(max);
    offset = shifted ? min : 0;
    kind = densest_packing(max - offset);
    out += header(kind, shifted);
    if (shifted) out += static_cast<char>(min);
  }
  if (kind == 0) {
    out.append(reinterpret_cast<const char*>(values.data()), values.size());
    return;
  }
  const auto [base, per_byte] = kPackings[kind];
  for (std::size_t start = 0; start < values.size(); start += per_byte) {
    unsigned byte = 0;
    // Goes from the last value to the first, so that the first becomes the lowest digit: 1, 2, 3
    // in base 4 build up as 3, 14, 57.
    for (std::size_t at = std::min<std::size_t>(start + per_byte, values.size()); at-- > start;) {
      byte = byte * base + (values[at] - offset);
    }
    out += static_cast<char>(byte);
  }
}

void put_integers(std::string& out, const Scratch<std::uint64_t>& values, unsigned full_width) {
  if (values.empty()) return;
  const auto [min, max] = std::ranges::minmax(values, [is_signed = full_width == 4](auto a, auto b) {
    return is_signed ? static_cast<std::int64_t>(a) < static_cast<std::int64_t>(b) : a < b;
  });
  // A negative minimum has its high bits set, which makes the plain width the full one.
  const unsigned plain_width = narrowest_width(std::max(min, max), full_width);
  // Unsigned subtraction gives the true distance for signed values too: from -3 to 5 it is 8,
  // which fits one byte.
  const unsigned range_width = narrowest_width(max - min, full_width);
  const bool shifted = values.size() >= kFewestWithOffset && range_width < plain_width;
  const unsigned width = shifted ? range_width : plain_width;
  const std::uint64_t offset = shifted ? min : 0;

  out += header(std::countr_zero(full_width / width), shifted);
  if (shifted) put_little_endian(out, min, full_width);
  if (width > 1) {
    for (const std::uint64_t value : values) put_little_endian(out, value - offset, width);
    return;
  }
  Scratch<std::uint8_t> narrow(values.get_allocator());
  narrow.reserve(values.size());
  for (const std::uint64_t value : values) narrow.push_back(value - offset);
  put_bytes(out, narrow);
}

std::string_view Input::take(std::uint64_t size) {
  require(size <= rest_.size());
  const std::string_view taken = rest_.substr(0, size);
  rest_.remove_prefix(size);
  return taken;
}

std::uint64_t Input::take_little_endian(unsigned width) {
  const std::string_view bytes = take(width);
  std::uint64_t value = 0;
  while (width-- > 0) value = value << 8 | static_cast<std::uint8_t>(bytes[width]);
  return value;
}

Bytes Input::take_bytes(std::uint64_t count) {
  const unsigned head = count >= kFewestWithHeader ? take_little_endian(1) : 0;
  // Undoes header: 5 and 6 both give kind 3, and the odd one has a minimum after it. Kind 0 comes
  // only from 0, so the default case below has no offset to add.
  const unsigned kind = (head + 1) / 2;
  require(kind < std::size(kPackings));
  const unsigned offset = head % 2 ? take_little_endian(1) : 0;
  const unsigned per_byte = kPackings[kind].per_byte;
  const std::string_view packed = take((count + per_byte - 1) / per_byte);
  switch (kind) {
    case 1: return unpack<1>(packed, count, offset);
    case 2: return unpack<2>(packed, count, offset);
    case 3: return unpack<3>(packed, count, offset);
    case 4: return unpack<4>(packed, count, offset);
    case 5: return unpack<5>(packed, count, offset);
    default: return Bytes(packed.begin(), packed.end());
  }
}

Numbers Input::take_integers(std::uint64_t count, unsigned full_width) {
  if (count == 0) return {};
  const unsigned head = take_little_endian(1);
  const int halvings = (head + 1) / 2;
  require(halvings <= std::countr_zero(full_width));
  const unsigned width = full_width >> halvings;
  // A signed minimum is read without sign extension, which is enough because the column keeps only
  // the low 32 bits of the sum: -3 is read as 0xFFFFFFFD, and adding 8 gives 0x100000005, which is
  // cut to 5.
  const std::uint64_t offset = head % 2 ? take_little_endian(full_width) : 0;

  Numbers values;
  if (width == 1) {
    for (const std::uint8_t value : take_bytes(count)) values.push_back(value + offset);
  } else {
    while (values.size() < count) values.push_back(take_little_endian(width) + offset);
  }
  return values;
}

Numbers Input::take_lengths(std::uint64_t count, std::uint64_t& total) {
  const Bytes small = take_bytes(count);
  // Each 255 in the small part stands for one entry here, so next_large cannot run past the end.
  // Sizes 3, 300 and 255 come as 3, 255, 255 and then 300, 255.
  const Numbers large = take_integers(std::ranges::count(small, kLargeLength), 8);
  Numbers lengths(small.begin(), small.end());
  auto next_large = large.begin();
  total = 0;
  for (std::uint64_t& length : lengths) {
    if (length == kLargeLength) length = *next_large++;
    // Compared before adding, so that the sum can neither overflow nor pass the limit.
    require(length <= kMaxTotalLength - total);
    total += length;
  }
  return lengths;
}

std::string_view Input::take_texts(const Numbers& lengths, std::uint64_t total) {
  const std::string_view texts = take(total);
  require(common::is_utf8(texts));
  std::size_t boundary = 0;
  for (const std::uint64_t length : lengths) {
    boundary += length;
    // Text that is valid as a whole can still be cut inside a character: "é" has two bytes, and
    // lengths 1 and 1 would split it. The end is tested first because there is no byte to look at
    // there.
    require(boundary == texts.size() || !common::is_utf8_continuation(texts[boundary]));
  }
  return texts;
}

}  // namespace remote::cache::encoding
