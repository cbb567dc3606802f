#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace fakes {

namespace fs = std::filesystem;

// A new folder that is removed with everything in it.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  ~TempDir();

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& relative) const { return path_ / relative; }

 private:
  fs::path path_;
};

// Keeps this process and its children away from the user's home folder, data, credential store, proxies and
// the edition's real services.
// The data root becomes `folder`/pellum.
void enter_sandbox(const fs::path& folder);

// These throw on failure. put_file makes the folders above the file.
void put_file(const fs::path& path, std::string_view bytes);
std::string file_text(const fs::path& path);
// What lies below the folder, by relative path: each file's text, and "link to " and the target for a link.
// Folders are entered, linked ones not.
std::map<std::string, std::string> file_texts(const fs::path& folder);

}  // namespace fakes
