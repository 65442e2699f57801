// The command line of a run: the argument list, splitting one command-line
// text into it, and reading the operation code.
#pragma once

#include <cstddef>
#include <cstdint>

// The arguments that follow the program name. `storage`, when not null, is
// the one block that holds `values` and their text, owned by the list.
struct ArgumentList {
  std::size_t count;
  const char* const* values;
  void* storage;
};

// Splits a whole command line, program name first, into the arguments that
// follow the program name. Blanks and tabs separate arguments; a double
// quote opens or closes a quoted stretch, in which blanks and tabs belong
// to the argument; a backslash directly before a double quote makes it a
// plain character; every other backslash is plain. Nothing is expanded.
// The text is UTF-8, whose multi-byte characters hold no byte below 0x80,
// so that no part of one is read as a blank, a quote or a backslash.
// Returns false when no memory could be had for the list.
bool split_command_line(const char* text, ArgumentList* arguments);

// Gives back the storage of a list made by split_command_line.
void release_argument_list(ArgumentList* arguments);

// Reads an operation code: leading white space (tab, line feed, vertical
// tab, form feed, carriage return, blank), one optional sign, then decimal
// digits up to the first byte that is not one, in 32-bit arithmetic that
// wraps. Text without a digit there gives 0. Never fails.
std::int32_t parse_operation_code(const char* text);

// True when `text` holds a decimal digit anywhere. An operation code that
// holds none is a word, not a number (a typing error, or the second table
// name a shell wildcard gave): it reads as 0 all the same.
bool holds_digit(const char* text);
