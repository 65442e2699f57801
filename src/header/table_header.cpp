#include "header/table_header.h"

#include <cstring>

#include "header/undo_file.h"
#include "platform/fault_hook.h"

namespace {

bool read_exactly(FileHandle table, std::uint32_t offset, unsigned char* bytes,
                  std::size_t count) {
  return read_at(table, offset, bytes, count).result == Result::Ok;
}

bool write_exactly(FileHandle table, std::uint32_t offset,
                   const unsigned char* bytes, std::size_t count) {
  return write_at(table, offset, bytes, count).result == Result::Ok;
}

bool write_byte(FileHandle table, std::uint32_t offset, std::uint8_t value) {
  const unsigned char byte = value;
  return write_exactly(table, offset, &byte, 1);
}

// Which transition the operation and the state byte call for.
enum class Transition { None, Seal, Unseal };

Transition transition_for(Operation operation, SealState state) {
  if (operation == Operation::Seal && state == SealState::Open) {
    return Transition::Seal;
  }
  if (operation == Operation::Unseal && state == SealState::Sealed) {
    return Transition::Unseal;
  }
  return Transition::None;
}

}  // namespace

std::int32_t region_length(const TableHeader& header) {
  return static_cast<std::int32_t>(header.header_length) - 17;
}

bool region_may_tear(std::uint32_t header_length) {
  // The region ends at offset header length - 2.
  return header_length >= kPageBytes + 2;
}

bool header_may_tear_at(const char* path) {
  constexpr std::uint64_t kShortestTorn = kPageBytes + 2;
  if (file_size_at(path) < kShortestTorn) return false;
  unsigned char length[2] = {};
  return peek_at_file(path, kHeaderLengthOffset, length, sizeof length) &&
         region_may_tear(
             static_cast<std::uint32_t>(length[0] | length[1] << 8));
}

Result open_table(const char* path, FileHandle* table) {
  return open_existing_shared(path, table).result;
}

bool read_table_header(FileHandle table, TableHeader* header) {
  // Asking for no more than the file holds keeps this one transfer: a read
  // past the end would take a second call to learn that the file ended.
  const std::size_t wanted = table.size < kFirstReadBytes
                                 ? static_cast<std::size_t>(table.size)
                                 : kFirstReadBytes;
  unsigned char* first = header->first;
  std::size_t got = 0;
  const Result read =
      read_prefix(table, kVersionOffset, first, wanted, &got).result;
  header->first_read = 0;
  if (read != Result::Ok && read != Result::Short) return false;
  if (got < kHeaderLengthOffset + 2) return false;
  header->first_read = got;
  header->version = first[kVersionOffset];
  header->header_length = static_cast<std::uint16_t>(
      first[kHeaderLengthOffset] | first[kHeaderLengthOffset + 1] << 8);
  header->state_read = got > kStateOffset;
  header->state =
      static_cast<SealState>(got > kStateOffset ? first[kStateOffset] : 0);
  return true;
}

bool read_seal_state(TableHeader* header) { return header->state_read; }

Applied apply_operation(FileHandle table, Operation operation,
                        const TableHeader& header, const RegionBuffers& buffers,
                        UndoKeeping* undo) {
  const Transition transition = transition_for(operation, header.state);
  if (transition == Transition::None) return Applied::Unchanged;

  // Everything is read before the first write, so that a table too short to
  // hold its region, or one that fails to read, is left as it was. A first
  // read that stopped short of its region stopped at the end of the file.
  const std::size_t length = static_cast<std::size_t>(buffers.length);
  const std::size_t region_end = kRegionOffset + length;
  if (region_end <= header.first_read) {
    std::memcpy(buffers.input, header.first + kRegionOffset, length);
  } else if (region_end <= kFirstReadBytes ||
             !read_exactly(table, kRegionOffset, buffers.input, length)) {
    return Applied::ReadFailed;
  }

  const bool sealing = transition == Transition::Seal;
  const std::uint8_t version = sealing ? sealed_version(header.version)
                                       : unsealed_version(header.version);
  const SealState state = sealing ? SealState::Sealed : SealState::Open;
  if (sealing) {
    seal_region(buffers.input, buffers.output, buffers.length);
  } else {
    unseal_region(buffers.input, buffers.output, buffers.length);
  }
  UndoWrites writes;
  writes.writer = UndoWriter::Run;
  writes.operation = static_cast<std::uint8_t>(operation);
  writes.version = writes.state = writes.region = true;
  writes.version_after = version;
  writes.state_after = static_cast<std::uint8_t>(state);
  FileIdentity identity{};
  const bool identified =
      (undo->path != nullptr || undo->carrier_path != nullptr) &&
      table_identity(table, &identity);
  if (undo->path != nullptr) {
    // A run through another of its names would look for another undo
    // file: such a table's region is not written where it may tear.
    if (link_count(table) > 1) {
      undo->other_names = true;
      return Applied::UndoFailed;
    }
    if (undo->tell_making && undo->carrier_path != nullptr) {
      // Where these words cannot be written the run goes on: a kill then
      // leaves a short undo file for a person, as where no record is kept.
      begin_flag_transfers();
      int ignored = 0;
      write_making_undo(undo->carrier_path, undo->carrier, undo->carrier_file,
                        undo->carrier_offset, header.header_length,
                        header.first, buffers.input, length, &ignored);
      end_flag_transfers();
    }
    const UndoWritten made = write_undo_file(
        undo->path, writes, header.first, buffers.input, length,
        identified ? &identity : nullptr, &undo->made, &undo->os_code);
    if (made == UndoWritten::Failed) return Applied::UndoFailed;
    if (made == UndoWritten::Present) return Applied::UndoPresent;
    undo->kept = made == UndoWritten::Written;
  } else if (undo->carrier_path != nullptr) {
    begin_flag_transfers();
    const Carried carried = write_carried_journal(
        undo->carrier_path, undo->carrier, undo->carrier_file,
        undo->carrier_offset, writes, header.first, buffers.input, length,
        identified ? &identity : nullptr, &undo->os_code);
    end_flag_transfers();
    if (carried == Carried::Failed) return Applied::UndoFailed;
  }
  // A failed write may still have reached the file (a network client may
  // report a failure for bytes the server took), so from the first write
  // on every failure leaves the table in doubt.
  const bool written =
      write_byte(table, kVersionOffset, version) &&
      write_byte(table, kStateOffset, static_cast<std::uint8_t>(state)) &&
      write_exactly(table, kRegionOffset, buffers.output, length);
  // The undo file is deleted once the run is done: the table's writes must
  // then be on stable storage, so that a power cut cannot leave a torn
  // table with no undo file beside it.
  const bool durable =
      !written || !undo->kept || flush_file(table).result == Result::Ok;
  return written && durable ? Applied::Written : Applied::WriteFailed;
}
