/*
 * Loads a file into a byte vector only when the path names a regular file no larger than max_size.
 * Each failure returns false with a short reason in error.
 */
#include "tools/orvanta_crash/read_file.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace orvanta_crash {

bool ReadFile(const std::string& path, uint64_t max_size, std::vector<uint8_t>* bytes,
              std::string* error) {
  namespace fs = std::filesystem;
  std::error_code failure;
  const fs::file_status status = fs::status(path, failure);
  if (failure) {
    *error = failure == std::errc::no_such_file_or_directory ? "no such file" : failure.message();
    return false;
  }
  if (!fs::is_regular_file(status)) {
    *error = "not a plain file";
    return false;
  }
  const uintmax_t size = fs::file_size(path, failure);
  if (failure) {
    *error = failure.message();
    return false;
  }
  // The size is checked before anything is allocated, so an oversized file never gets a buffer of
  // its size.
  if (size > max_size) {
    *error = "larger than " + std::to_string(max_size) + " bytes";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot be opened";
    return false;
  }
  bytes->assign(static_cast<size_t>(size), 0);
  // A short read means the file shrank, and a byte left after size bytes means it grew. Either way
  // the bytes are dropped, so the caller never gets a partial copy.
  if (!in.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(size)) ||
      in.peek() != std::ifstream::traits_type::eof()) {
    *error = "changed or could not be read while reading";
    bytes->clear();
    return false;
  }
  return true;
}

}  // namespace orvanta_crash
