/*
 * Turns a PellumData record into the bytes of its state file and back, and reads and writes that
 * file. Encoder walks the record by its schema and appends one value after another to a string.
 * Decoder consumes its input from the front: next() yields one atom with its payload, and the read
 * overload for the target type pulls further atoms as it needs them. Errors inside Decoder travel
 * as a Failure exception, which the free decode() turns into an unexpected string.
 */
#include "games/downloads/pellum_data.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/log.h"
#include "common/text.h"
#include "common/try.h"

// The file is a magic number, a format version and one self-describing value. Each value starts with a header
// of a kind and an argument: kkkcaaaa, then, while the continuation bit is set, cbbbbbbb.
namespace games::downloads::pellum_data {
namespace {

namespace fs = std::filesystem;
namespace schema = common::schema;

constexpr common::Logger logger{"games::downloads::pellum_data"};
constexpr std::string_view kMagic = "Pot";

// The order is the number in the file. A kind fills the top three bits of a header, so these eight
// use up the range.
enum class Kind : std::uint8_t { Special, Int, UInt, Float, Sequence, Map, Symbol, Bytes };
constexpr auto describe(Kind) {
  return schema::enumeration("Kind", "Special", "Int", "UInt", "Float", "Sequence", "Map", "Symbol", "Bytes");
}

// Also numbered by order. The decoder uses True and DynamicEnd as upper bounds, so a value added
// in the middle would shift both the format and those checks.
enum class Special : std::uint8_t { None, Unit, False, True, Named, DynamicMap, DynamicEnd };
constexpr auto describe(Special) {
  return schema::enumeration("Special", "None", "Unit", "False", "True", "Named", "DynamicMap", "DynamicEnd");
}

class Encoder {
 public:
  std::string encode(const PellumData& data) && {
    out_ = kMagic;
    out_ += '\0';
    put(data);
    return std::move(out_);
  }

 private:
  void put_header(Kind kind, std::uint64_t argument) {
    // The low four bits go into the first byte, the rest into groups of seven, lowest first. Bytes
    // of length 20 give 0xF4 (kind 7, continuation, 4) and 0x01, read back as 4 + (1 << 4).
    std::uint64_t rest = argument >> 4;
    out_ += static_cast<char>(std::to_underlying(kind) << 5 | (rest ? 0x10 : 0) | (argument & 0x0F));
    for (; rest; rest >>= 7) out_ += static_cast<char>((rest > 0x7F ? 0x80 : 0) | (rest & 0x7F));
  }

  void put_special(Special special) { put_header(Kind::Special, std::to_underlying(special)); }

  // No name occurs twice in the record, so no symbol is ever a reference.
  void put_symbol(std::string_view name) {
    // An even argument defines a symbol, with its length in the upper bits: a name of 7 bytes
    // gives 14.
    put_header(Kind::Symbol, name.size() << 1);
    out_ += name;
  }

  void put(bool value) { put_special(value ? Special::True : Special::False); }
  void put(const fs::path& path) { put(path.native()); }
  void put(const std::optional<std::string>& text) { text ? put(*text) : put_special(Special::None); }

  void put(const std::string& text) {
    put_header(Kind::Bytes, text.size());
    out_ += text;
  }

  void put(database::Platform platform) {
    put_special(Special::Named);
    put_symbol(schema::variant_name(platform));
  }

  void put(const common::Guarded<Contexts>& guarded) {
    // The lock is held over the count and the entries; a chunk added in between would make the
    // count wrong.
    const auto contexts = guarded.lock();
    put_header(Kind::Map, contexts->size());
    for (const auto& [chunk_id, done] : *contexts) {
      put(chunk_id);
      put(done);
    }
  }

  template <schema::Record T>
  void put(const T& record) {
    put_header(Kind::Map, schema::kFieldCount<T>);
    schema::for_each_field<T>([&](const auto& field) {
      put_symbol(field.name);
      put(record.*field.member);
    });
  }

  std::string out_;
};

// The file may come from anywhere: nothing is allocated on the word of a length or a count.
class Decoder {
 public:
  struct Failure {
    std::string message;
  };

  // Text copied out of a 100-byte input may add up to 1600 bytes at most.
  explicit Decoder(std::string_view bytes) : rest_(bytes), text_budget_(kMaxExpansion * bytes.size()) {}

  void decode(PellumData& data) {
    const std::string_view header = take(kMagic.size() + 1);
    if (!header.starts_with(kMagic) || (header.back() != 0 && header.back() != 1))
      fail("incompatible version");
    read(next(), data);
    if (!rest_.empty()) fail("extra data at end of input");
  }

 private:
  static constexpr int kMaxDepth = 128;
  // References to one long symbol could otherwise turn a small file into gigabytes of text.
  static constexpr std::size_t kMaxExpansion = 16;

  // One header with its payload. The elements of a Sequence or a map, and the value after Named,
  // are not in it and still wait in rest_, so whoever takes such an atom must read or skip them.
  struct Atom {
    Kind kind;
    std::uint64_t argument;
    std::string_view payload = {};  // Of a symbol, its text.

    bool is(Special special) const {
      return kind == Kind::Special && argument == std::to_underlying(special);
    }
    bool is_nothing() const { return is(Special::None) || is(Special::Unit); }
    bool is_text() const { return kind == Kind::Bytes || kind == Kind::Symbol; }
  };

  template <class... Args>
  [[noreturn]] static void fail(fmt::format_string<Args...> format, Args&&... args) {
    throw Failure{fmt::format(format, std::forward<Args>(args)...)};
  }

  [[noreturn]] static void fail_kind(std::string_view expected, const Atom& atom) {
    fail("expected {}, got {}", expected, schema::variant_name(atom.kind));
  }

  static std::string_view checked_text(std::string_view bytes) {
    if (const auto offset = common::find_invalid_utf8(bytes)) fail("invalid utf8: {}", *offset);
    return bytes;
  }

  // Symbols were checked when they entered the table, so a repeated reference costs no second
  // check. Other bytes are checked here, when they are used as text.
  static std::string_view text_of(const Atom& atom) {
    return atom.kind == Kind::Symbol ? atom.payload : checked_text(atom.payload);
  }

  std::string_view take(std::uint64_t size) {
    if (size > rest_.size()) fail("unexpected end of file");
    const std::string_view taken = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return taken;
  }

  Atom next_header() {
    const std::uint8_t first = take(1).front();
    Atom atom{static_cast<Kind>(first >> 5), first & 0x0Fu};
    bool more = first & 0x10;
    for (unsigned shift = 4; more; shift += 7) {
      const std::uint8_t byte = take(1).front();
      // At shift 60 four bits of the 64 are left. The test also rejects a set continuation bit, so
      // the loop ends here and the shift stays below 64.
      if (shift == 60 && byte > 0x0F) fail("value header too long");
      atom.argument |= std::uint64_t{byte & 0x7Fu} << shift;
      more = byte & 0x80;
    }
    return atom;
  }

  std::string_view take_number(const Atom& atom, std::initializer_list<std::uint64_t> sizes) {
    // The argument is the byte count less one: 3 means four bytes. The largest argument wraps to
    // 0, which is in neither list of sizes and so fails.
    const std::uint64_t size = atom.argument + 1;
    if (std::ranges::count(sizes, size) == 0)
      fail("unexpected {} byte count ({})", schema::variant_name(atom.kind), size);
    return take(size);
  }

  std::string_view take_symbol(const Atom& atom) {
    const std::uint64_t number = atom.argument >> 1;
    // Even defines and odd refers back: 14 reads 7 new bytes, 5 names the entry with index 2.
    if (atom.argument % 2 == 0) return symbols_.emplace_back(checked_text(take(number)));
    if (number >= symbols_.size()) fail("unknown symbol {}", number);
    return symbols_[number];
  }

  Atom next() {
    Atom atom = next_header();
    switch (atom.kind) {
      case Kind::Special:
        if (atom.argument > std::to_underlying(Special::DynamicEnd))
          fail("unknown special id: {}", atom.argument);
        break;
      case Kind::Int:
      case Kind::UInt: atom.payload = take_number(atom, {1, 2, 3, 4, 6, 8, 16}); break;
      case Kind::Float: atom.payload = take_number(atom, {2, 4, 8}); break;
      case Kind::Sequence:
      case Kind::Map:
        // An element takes at least one byte, so a count above the bytes left cannot be met. It
        // fails here, before a loop starts.
        if (atom.argument > rest_.size()) fail("unexpected end of file");
        break;
      case Kind::Symbol: atom.payload = take_symbol(atom); break;
      case Kind::Bytes: atom.payload = take(atom.argument); break;
    }
    return atom;
  }

  // `read_entry` gets each key and must read the value that follows it.
  template <class ReadEntry>
  void read_entries(const Atom& map, ReadEntry read_entry) {
    if (map.kind == Kind::Map) {
      for (std::uint64_t left = map.argument; left > 0; --left) read_entry(next());
    } else if (map.is(Special::DynamicMap)) {
      for (Atom key = next(); !key.is(Special::DynamicEnd); key = next()) read_entry(key);
    } else if (!map.is_nothing()) {
      fail_kind("map", map);
    }
  }

  // Consumes a value without storing it, through next(), so the symbols it defines still enter the
  // table. Without that, later references would point at the wrong entries. The depth limit bounds
  // the recursion on the stack.
  void skip(const Atom& atom, int depth = 0) {
    if (depth > kMaxDepth) fail("values are nested too deeply");
    if (atom.is(Special::DynamicEnd)) fail("unexpected dynamic end");
    if (atom.is(Special::Named)) {
      skip(next(), depth + 1);
    } else if (atom.kind == Kind::Sequence) {
      for (std::uint64_t left = atom.argument; left > 0; --left) skip(next(), depth + 1);
    } else if (atom.kind == Kind::Map || atom.is(Special::DynamicMap)) {
      read_entries(atom, [&](const Atom& key) {
        skip(key, depth + 1);
        skip(next(), depth + 1);
      });
    }
  }

  void read(Atom atom, std::string& text) {
    while (atom.is(Special::Named)) atom = next();
    if (!atom.is_text() && !atom.is_nothing()) fail_kind("str", atom);
    // Tested before the subtraction, which would otherwise wrap around.
    if (atom.payload.size() > text_budget_) fail("symbols are repeated too often");
    text_budget_ -= atom.payload.size();
    text = text_of(atom);
  }

  void read(const Atom& atom, std::optional<std::string>& text) {
    // None leaves the optional as it was, empty in a fresh record; Unit gives an empty string.
    if (!atom.is(Special::None)) read(atom, text.emplace());
  }

  void read(const Atom& atom, fs::path& path) {
    std::string text;
    read(atom, text);
    path = std::move(text);
  }

  void read(const Atom& atom, bool& value) {
    if (atom.kind == Kind::Int || atom.kind == Kind::UInt) {
      // One nonzero byte makes it true, whatever the width or byte order.
      value = atom.payload.find_first_not_of('\0') != atom.payload.npos;
      return;
    }
    if (atom.kind != Kind::Special) fail_kind("bool", atom);
    if (atom.argument > std::to_underlying(Special::True)) {
      fail("expected bool nucleus, got {}", schema::variant_name(static_cast<Special>(atom.argument)));
    }
    value = atom.is(Special::True);
  }

  static std::string_view identifier(const Atom& atom) {
    if (!atom.is_text()) fail_kind("identifier", atom);
    return text_of(atom);
  }

  void read(const Atom& atom, database::Platform& platform) {
    const auto& names = schema::kEnumeration<database::Platform>.variants;
    const std::string_view name = identifier(atom.is(Special::Named) ? next() : atom);
    const auto index = schema::index_of(names, name);
    if (!index) fail("unknown variant `{}`, expected one of `{}`", name, fmt::join(names, "`, `"));
    platform = static_cast<database::Platform>(*index);
  }

  void read(const Atom& atom, common::Guarded<Contexts>& guarded) {
    const auto contexts = guarded.lock();
    read_entries(atom, [&](const Atom& key) {
      std::string chunk_id;
      read(key, chunk_id);
      // A chunk id that occurs twice keeps its last value, unlike a record field, where a repeat
      // fails.
      read(next(), (*contexts)[std::move(chunk_id)]);
    });
  }

  template <schema::Record T>
  void read(const Atom& atom, T& record) {
    schema::RecordFiller<T> filler(record);
    read_entries(atom, [&](const Atom& key) {
      const std::string_view name = identifier(key);
      const auto outcome = filler.fill(name, [&](auto& member) { read(next(), member); });
      if (outcome == filler.Duplicate) fail("duplicate field `{}`", name);
      // The value has to be consumed, or it would be taken for the next key.
      if (outcome == filler.Unknown) skip(next());
    });
    if (const auto missing = filler.first_missing()) fail("missing field `{}`", *missing);
  }

  std::string_view rest_;
  std::size_t text_budget_;
  // Views into the input, which must outlive the decoder. The index is the number a reference
  // uses.
  std::vector<std::string_view> symbols_;
};

}  // namespace

std::string encode(const PellumData& data) { return Encoder().encode(data); }

std::expected<PellumData, std::string> decode(std::string_view bytes) {
  try {
    PellumData data;
    Decoder(bytes).decode(data);
    return data;
  } catch (Decoder::Failure& failure) {
    return std::unexpected(std::move(failure.message));
  }
}

// base_path comes out as the file recorded it; folder serves only to find the file.
common::IoResult<PellumData> PellumData::read(const fs::path& folder) {
  TRY(const std::string bytes, common::read_file(folder / kStateFileName));
  auto data = decode(bytes);
  if (!data) return std::unexpected(common::IoError::other("Failed to decode pellum data: " + data.error()));
  return std::move(*data);
}

void PellumData::write() const {
  // The format holds Unicode paths only.
  if (!common::is_utf8(base_path.native())) return;
  if (const auto written = common::replace_file(base_path / kStateFileName, encode(*this)); !written) {
    logger.error("{}", written.error().message);
  }
}

}  // namespace games::downloads::pellum_data
