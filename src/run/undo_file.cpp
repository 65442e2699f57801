/*
 * Builds the path of a table's undo file and loads that file into memory, reporting a doubtful
 * presence or a failed open or read as Unreadable, not as Absent.
 */
#include "run/undo_file.h"

#include <cstring>

#include "platform/platform.h"

char* undo_path_for(const char* table_path) {
  constexpr char kUndoSuffix[] = ".undo";
  const std::size_t length = std::strlen(table_path);
  // The sizeof counts the terminating NUL, so "T.DBF" takes 5 + 6 = 11 bytes.
  char* undo_path =
      static_cast<char*>(allocate_memory(length + sizeof kUndoSuffix));
  if (undo_path == nullptr) return nullptr;
  std::memcpy(undo_path, table_path, length);
  std::memcpy(undo_path + length, kUndoSuffix, sizeof kUndoSuffix);
  return undo_path;
}

UndoFile read_undo_file(const std::string& undo_path,
                        std::vector<unsigned char>* bytes) {
  // One byte more than an undo file holds: a longer file fits no header.
  constexpr std::uint64_t kMostRead = 65535;
  const Presence presence = presence_at(undo_path.c_str());
  if (presence == Presence::Absent) return UndoFile::Absent;
  FileHandle file{};
  if (presence == Presence::Unknown ||
      open_existing_read_only(undo_path.c_str(), &file).result != Result::Ok) {
    return UndoFile::Unreadable;
  }
  bytes->resize(
      static_cast<std::size_t>(file.size < kMostRead ? file.size : kMostRead));
  // An empty file counts as Read without a read_at call. After a failed read the vector keeps its
  // new size, so only the result tells.
  const bool read =
      bytes->empty() ||
      read_at(file, 0, bytes->data(), bytes->size()).result == Result::Ok;
  close_file(file);
  return read ? UndoFile::Read : UndoFile::Unreadable;
}
