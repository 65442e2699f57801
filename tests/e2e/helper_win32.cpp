// A small Windows helper for the end-to-end suite under wine:
//
//   e2e_helper run PROGRAM      starts PROGRAM with the raw command line in
//                               DBFSEAL_COMMAND_LINE, on this process's
//                               standard handles, and exits with its status
//   e2e_helper hold PATH        opens PATH sharing reading only, prints
//                               "held", and keeps it open until standard
//                               input ends; where it cannot, prints
//                               "refused CODE" and exits with 103
//   e2e_helper attrib PATH A    sets the attributes A (letters r, h, s, or
//                               - for none) on PATH
//   e2e_helper attributes PATH  prints the attributes of PATH in hex
//   e2e_helper short PATH       prints the short (8.3) form of PATH
//   e2e_helper identity PATH    prints the volume serial number of PATH
//                               and the high and low halves of its file
//                               index, in decimal
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

int run(const char* program) {
  static char command_line[32768];
  const DWORD length = GetEnvironmentVariableA(
      "DBFSEAL_COMMAND_LINE", command_line, sizeof command_line);
  if (length == 0 || length >= sizeof command_line) return 100;
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process;
  if (!CreateProcessA(program, command_line, nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return 101;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 102;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}

int hold(const char* path) {
  const HANDLE file =
      CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("refused %lu\n", static_cast<unsigned long>(GetLastError()));
    return 103;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char byte;
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) &&
         got != 0) {
  }
  CloseHandle(file);
  return 0;
}

int attrib(const char* path, const char* letters) {
  DWORD attributes = 0;
  for (const char* c = letters; *c != '\0'; ++c) {
    if (*c == 'r') attributes |= FILE_ATTRIBUTE_READONLY;
    if (*c == 'h') attributes |= FILE_ATTRIBUTE_HIDDEN;
    if (*c == 's') attributes |= FILE_ATTRIBUTE_SYSTEM;
  }
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileAttributesA(path, attributes)) return 104;
  const DWORD now = GetFileAttributesA(path);
  return (now != INVALID_FILE_ATTRIBUTES && (now & attributes) == attributes)
             ? 0
             : 105;
}

int attributes(const char* path) {
  const DWORD now = GetFileAttributesA(path);
  if (now == INVALID_FILE_ATTRIBUTES) return 106;
  std::printf("%lx\n", static_cast<unsigned long>(now));
  return 0;
}

int short_name(const char* path) {
  char shorter[MAX_PATH];
  const DWORD length = GetShortPathNameA(path, shorter, sizeof shorter);
  if (length == 0 || length >= sizeof shorter) return 107;
  std::printf("%s\n", shorter);
  return 0;
}

int identity(const char* path) {
  const HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 108;
  BY_HANDLE_FILE_INFORMATION information;
  const BOOL got = GetFileInformationByHandle(file, &information);
  CloseHandle(file);
  if (!got) return 109;
  std::printf("%lu %lu %lu\n",
              static_cast<unsigned long>(information.dwVolumeSerialNumber),
              static_cast<unsigned long>(information.nFileIndexHigh),
              static_cast<unsigned long>(information.nFileIndexLow));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "run") == 0) return run(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "hold") == 0) return hold(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "attributes") == 0) {
    return attributes(argv[2]);
  }
  if (argc == 3 && std::strcmp(argv[1], "short") == 0) {
    return short_name(argv[2]);
  }
  if (argc == 4 && std::strcmp(argv[1], "attrib") == 0) {
    return attrib(argv[2], argv[3]);
  }
  if (argc == 3 && std::strcmp(argv[1], "identity") == 0) {
    return identity(argv[2]);
  }
  std::fprintf(stderr,
               "usage: e2e_helper run|hold|attrib|attributes|short|identity "
               "...\n");
  return 2;
}
