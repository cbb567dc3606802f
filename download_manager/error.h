/*
 * Defines the error that download operations return, one variant alternative for each kind of
 * failure, and the Result alias that carries it. Implicit constructors let callers return an
 * alternative, a remote error or a file error directly.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "common/files.h"
#include "remote/error.h"

namespace download_manager {

class ApplicationDownloadError {
 public:
  // clang-format off
  struct NotInitialized {};
  struct Communication { remote::RemoteAccessError error; };
  struct DiskFull { std::uint64_t required, available; };
  struct Checksum {};
  struct Lock {};
  struct IoError { common::IoError error; };
  struct DownloadError { remote::RemoteAccessError error; };
  struct InvalidCommand {};
  // clang-format on
  using Variant = std::variant<NotInitialized, Communication, DiskFull, Checksum, Lock, IoError,
                               DownloadError, InvalidCommand>;

  template <std::convertible_to<Variant> V>
  ApplicationDownloadError(V variant) : variant_(std::move(variant)) {}
  // A bare remote error becomes Communication. DownloadError holds the same type, so it has to be
  // named explicitly.
  ApplicationDownloadError(remote::RemoteAccessError error) : variant_(Communication{std::move(error)}) {}
  // Inside this class a plain IoError means the nested struct, hence the qualified parameter.
  ApplicationDownloadError(common::IoError error) : variant_(IoError{std::move(error)}) {}

  // The finished message that the UI shows.
  std::string to_string() const;
  std::string debug() const;

 private:
  Variant variant_;
};

template <class T = void>
using Result = std::expected<T, ApplicationDownloadError>;

}  // namespace download_manager
