#include "header/undo_file.h"

#include <cstring>

#include "header/table_header.h"

char* undo_path_for(const char* table_path) {
  constexpr char kUndoSuffix[] = ".undo";
  const std::size_t length = resolved_length(table_path);
  char* undo_path =
      static_cast<char*>(allocate_memory(length + sizeof kUndoSuffix));
  if (undo_path == nullptr) return nullptr;
  std::memcpy(undo_path, table_path, length);
  std::memcpy(undo_path + length, kUndoSuffix, sizeof kUndoSuffix);
  return undo_path;
}

void release_undo_path(char* undo_path) { release_memory(undo_path); }

UndoFile read_undo_file(const std::string& undo_path,
                        std::vector<unsigned char>* bytes) {
  // One byte more than an undo file holds: a longer file fits no header.
  constexpr std::uint64_t kMostRead = 65535;
  const Presence presence = presence_at(undo_path.c_str());
  if (presence == Presence::Absent || presence == Presence::CannotExist) {
    return UndoFile::Absent;
  }
  FileHandle file{};
  if (presence == Presence::Unknown ||
      open_existing_read_only(undo_path.c_str(), &file).result != Result::Ok) {
    return UndoFile::Unreadable;
  }
  bytes->resize(
      static_cast<std::size_t>(file.size < kMostRead ? file.size : kMostRead));
  const bool read =
      bytes->empty() ||
      read_at(file, 0, bytes->data(), bytes->size()).result == Result::Ok;
  close_file(file);
  return read ? UndoFile::Read : UndoFile::Unreadable;
}

UndoWritten write_undo_file(const char* undo_path, const unsigned char* fixed,
                            const unsigned char* region, std::size_t length,
                            int* os_code) {
  const ByteSpan spans[] = {{fixed, kRegionOffset}, {region, length}};
  bool created = false;
  const Status written = create_file_with(undo_path, spans, 2, &created);
  *os_code = written.os_code;
  if (written.result == Result::Ok) return UndoWritten::Written;
  // What this writer made and could not finish is its own to delete; an
  // entry it did not make (another's, or one a share hides) never is.
  if (created) {
    delete_file(undo_path);
    return UndoWritten::Failed;
  }
  // A creation the system refused leaves nothing, and the writer goes on
  // without it only where the folder refuses new files by right: a share
  // whose client does not yet see another's file refuses the creation too.
  if (written.result == Result::PermissionDenied &&
      presence_at(undo_path) == Presence::Absent &&
      folder_refuses_creation(undo_path)) {
    return UndoWritten::NotHere;
  }
  return UndoWritten::Failed;
}
