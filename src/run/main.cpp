// The entry of dbfseal: TABLE_PATH OPCODE, 120 to seal and 119 to unseal.
#include <string>
#include <vector>

#include "platform/platform.h"
#include "run/command_line.h"
#include "run/console.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
  start_console_output();
  // Where the system hands over one command-line text, it is split here by
  // the program's own rules; elsewhere the ready list stands in its place.
  std::vector<std::string> arguments;
  std::string command_line;
  if (read_command_line(&command_line)) {
    arguments = split_command_line(command_line, is_lead_byte);
  } else if (argc > 1) {
    arguments.assign(argv + 1, argv + argc);
  }
  const ExitStatus status = run_table_operation(arguments);
  flush_console_output();
  exit_process(static_cast<int>(status));
}
