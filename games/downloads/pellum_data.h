/*
 * Keeps the state of one download and maps it to a file in the install folder. Callers mark
 * finished chunks through set_context or replace the whole map, then call write(); read() brings
 * the record back. The chunk map sits behind a lock of its own, while the other members have none.
 */
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/files.h"
#include "common/guarded.h"
#include "database/models.h"

namespace games::downloads::pellum_data {

inline constexpr std::string_view kStateFileName = ".pellumdata";

using Contexts = std::unordered_map<std::string, bool>;  // Chunk id to whether it is done.

// The state file in an installation's folder, which makes its download resumable.
struct PellumData {
  std::string game_id;
  std::string game_version;
  database::Platform target_platform = database::Platform::Windows;
  database::UserConfiguration configuration;
  common::Guarded<Contexts> contexts;
  std::filesystem::path base_path;
  std::optional<std::string> previously_installed_version;

  static common::IoResult<PellumData> read(const std::filesystem::path& folder);
  // Replaces the file in base_path atomically. A failure is logged.
  void write() const;

  void set_context(std::string chunk_id) { contexts.lock()->insert_or_assign(std::move(chunk_id), true); }
  // The old map is dropped whole: chunks that the new one lacks are forgotten.
  void set_contexts(Contexts all) { *contexts.lock() = std::move(all); }

  static constexpr auto describe() {
    using namespace common::schema;
    using T = PellumData;
    // These names are the keys in the file, and the decoder matches by name, so a renamed field no
    // longer finds its value in files written before.
    return record("PellumData", field("game_id", &T::game_id), field("game_version", &T::game_version),
                  field("target_platform", &T::target_platform),
                  defaulted("configuration", &T::configuration), field("contexts", &T::contexts),
                  field("base_path", &T::base_path),
                  field("previously_installed_version", &T::previously_installed_version));
  }
};

std::string encode(const PellumData& data);
std::expected<PellumData, std::string> decode(std::string_view bytes);

}  // namespace games::downloads::pellum_data
