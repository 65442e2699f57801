// The entry of dbfseal: TABLE_PATH OPCODE, 120 to seal and 119 to unseal.
#include "platform/platform.h"
#include "run/command_line.h"
#include "run/console.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
  // A message that cannot be written is lost, nothing more: a closed pipe
  // must not end the run before it has given back the flag file.
  ignore_closed_output();
  start_console_output();
  // Where the system hands over one command-line text, it is split here by
  // the program's own rules; elsewhere the ready list stands in its place.
  ArgumentList arguments{argc > 0 ? static_cast<std::size_t>(argc - 1) : 0,
                         argc > 0 ? argv + 1 : argv, nullptr};
  const char* command_line = read_command_line();
  ExitStatus status = ExitStatus::NoMemory;
  if (command_line == nullptr || split_command_line(command_line, &arguments)) {
    status = run_table_operation(arguments);
    release_argument_list(&arguments);
  }
  flush_console_output();
  exit_process(static_cast<int>(status));
}
