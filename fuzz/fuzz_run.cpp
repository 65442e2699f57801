// Runs the real run sequence, in process, on a table file holding arbitrary
// bytes, with operation 120 or 119 (chosen by the last input byte) and with
// pauses skipped. The run never changes the file's length, writes only
// when the state byte and the operation pair up, leaves no flag file, and
// a seal followed by an unseal gives back the original bytes.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fault_hook.h"
#include "run/command_line.h"
#include "run/run_sequence.h"

namespace {

std::string g_table;
std::string g_flag;

void write_file(const std::vector<unsigned char>& bytes) {
  FILE* f = std::fopen(g_table.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::vector<unsigned char> read_file() {
  std::vector<unsigned char> bytes;
  FILE* f = std::fopen(g_table.c_str(), "rb");
  if (f == nullptr) std::abort();
  int c;
  while ((c = std::fgetc(f)) != EOF)
    bytes.push_back(static_cast<unsigned char>(c));
  std::fclose(f);
  return bytes;
}

ExitStatus run(const char* code) {
  const char* values[] = {g_table.c_str(), code};
  const ArgumentList arguments{2, values, nullptr};
  return run_table_operation(arguments);
}

void check_no_flag() {
  struct stat info;
  if (lstat(g_flag.c_str(), &info) == 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char directory[] = "/tmp/dbfseal-fuzz-XXXXXX";
  if (mkdtemp(directory) == nullptr) std::abort();
  g_table = std::string(directory) + "/T.DBF";
  g_flag = std::string(directory) + "/T.ccc";
  set_pauses_skipped(true);
  // The messages of the run would only clutter the fuzzer's output.
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, STDOUT_FILENO);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const bool sealing = data[size - 1] % 2 == 0;
  const std::vector<unsigned char> original(data, data + size - 1);
  write_file(original);

  const ExitStatus first = run(sealing ? "120" : "119");
  check_no_flag();
  const std::vector<unsigned char> after = read_file();
  if (after.size() != original.size()) std::abort();
  const bool pairs = original.size() > 12 && original[12] == (sealing ? 0 : 1);
  if (after != original && !pairs) std::abort();
  if (after != original && first != ExitStatus::Done) std::abort();
  if (first != ExitStatus::Done || after == original) return 0;
  if (after[12] != (sealing ? 1 : 0)) std::abort();

  // The opposite operation gives the original back.
  if (run(sealing ? "119" : "120") != ExitStatus::Done) std::abort();
  check_no_flag();
  if (read_file() != original) std::abort();
  return 0;
}
