/*
 * Supplies the built-in window icon, the deep-link scheme and a strict version parser. The icon is
 * computed at compile time, and malformed version text goes to common::fatal, so callers get no
 * error to handle.
 */
#include "src/context.h"

#include <array>
#include <charconv>

#include "common/fatal.h"

namespace pellum_app_lib {

namespace {

// A blue disc with a light ring, drawn when the program is compiled.
constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> draw_icon() {
  std::array<std::uint8_t, kIconSize * kIconSize * 4> pixels{};
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      // Offsets from the centre in half pixels stay whole numbers: x runs from -31 to 31. In row
      // 15, x = 27 gives 23² + 1² = 530, the disc; x = 28 gives 626, the ring; x = 31 gives 962
      // and stays transparent.
      const int dx = 2 * x + 1 - kIconSize;
      const int dy = 2 * y + 1 - kIconSize;
      const int distance = dx * dx + dy * dy;  // In half pixels, squared.
      std::uint8_t* pixel = &pixels[static_cast<std::size_t>((y * kIconSize + x) * 4)];
      if (distance > 31 * 31) continue;
      const bool ring = distance > 25 * 25;
      pixel[0] = ring ? 0xd6 : 0x25;
      pixel[1] = ring ? 0xe4 : 0x63;
      pixel[2] = ring ? 0xff : 0xeb;
      pixel[3] = 0xff;
    }
  }
  return pixels;
}

constexpr auto kIcon = draw_icon();

// Takes decimal digits only: empty text, a sign, a leading zero as in "01", trailing characters
// and values beyond 64 bits are fatal. A lone "0" passes.
std::uint64_t number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      (text.size() > 1 && text.front() == '0')) {
    common::fatal("called `Result::unwrap()` on an `Err` value");
  }
  return value;
}

}  // namespace

std::vector<std::string> deep_link_schemes() { return {"pellum"}; }

std::span<const std::uint8_t> default_window_icon() { return kIcon; }

SemanticVersion parse_version(std::string_view text) {
  SemanticVersion version;
  // The build part is cut off first, so that a dash inside it, as in 1.2.3+a-b, does not start a
  // pre-release.
  if (const std::size_t plus = text.find('+'); plus != text.npos) {
    version.build = text.substr(plus + 1);
    text = text.substr(0, plus);
  }
  if (const std::size_t dash = text.find('-'); dash != text.npos) {
    version.pre_release = text.substr(dash + 1);
    text = text.substr(0, dash);
  }
  const std::size_t first = text.find('.');
  const std::size_t second = first == text.npos ? text.npos : text.find('.', first + 1);
  if (second == text.npos) common::fatal("called `Result::unwrap()` on an `Err` value");
  version.major = number(text.substr(0, first));
  version.minor = number(text.substr(first + 1, second - first - 1));
  version.patch = number(text.substr(second + 1));
  return version;
}

}  // namespace pellum_app_lib
