/*
 * Turns a download error into text in two forms: a sentence with readable sizes for the user, and
 * a variant name with its raw payload for logs. Both visit the same variant, so a new kind of
 * error needs an entry in each.
 */
#include "download_manager/error.h"

#include <fmt/core.h>

#include <cmath>

#include "common/overloaded.h"

namespace download_manager {
namespace {

// Whole values get no decimals, others get two: 2048 gives "2 KiB", 1536 gives "1.50 KiB".
std::string human_size(std::uint64_t bytes) {
  constexpr std::string_view kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // The largest 64-bit count stops at 16 EiB after six divisions, so the index stays inside
  // kUnits.
  for (; value >= 1024; value /= 1024) ++unit;
  const bool whole = value - std::floor(value) <= std::numeric_limits<double>::epsilon();
  return fmt::format("{:.{}f} {}", value, whole ? 0 : 2, kUnits[unit]);
}

}  // namespace

std::string ApplicationDownloadError::to_string() const {
  using S = std::string;
  // There is no catch-all, so a variant without a lambda here does not compile.
  const common::Overloaded text{
      [](NotInitialized) -> S { return "Download not initalized, did something go wrong?"; },
      [](const Communication& e) -> S { return e.error.to_string(); },
      [](DiskFull e) -> S {
        return fmt::format("Game requires {}, {} remaining left on disk.", human_size(e.required),
                           human_size(e.available));
      },
      [](Checksum) -> S { return "checksum failed to validate for download"; },
      [](Lock) -> S {
        return "failed to acquire lock. Something has gone very wrong internally. Please restart the "
               "application";
      },
      [](const IoError& e) -> S { return "io error: " + e.error.message; },
      [](const DownloadError& e) -> S { return "Download failed with error " + e.error.debug(); },
      [](InvalidCommand) -> S { return "Invalid command state"; },
  };
  return std::visit(text, variant_);
}

std::string ApplicationDownloadError::debug() const {
  // Indexed by the variant's position, so the order must be that of Variant. The assertion below
  // compares only the counts and would not notice a swap.
  static constexpr std::string_view kNames[] = {"NotInitialized", "Communication", "DiskFull",
                                                "Checksum",       "Lock",          "IoError",
                                                "DownloadError",  "InvalidCommand"};
  static_assert(std::size(kNames) == std::variant_size_v<Variant>);

  // DiskFull{2048, 1024} becomes "DiskFull(2048, 1024)", while Checksum stays a bare name. Any
  // other variant with data needs an error member that has debug().
  const auto payload = []<class V>(const V& variant) -> std::string {
    if constexpr (std::is_empty_v<V>) {
      return "";
    } else if constexpr (std::is_same_v<V, DiskFull>) {
      return fmt::format("({}, {})", variant.required, variant.available);
    } else {
      return fmt::format("({})", variant.error.debug());
    }
  };
  return std::string(kNames[variant_.index()]) + std::visit(payload, variant_);
}

}  // namespace download_manager
