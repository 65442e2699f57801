// The command line of a run: splitting one command-line text into
// arguments, and reading the operation code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Tells whether a byte is the lead byte of a double-byte character.
using LeadBytePredicate = bool (*)(unsigned char byte);

// Splits a whole command line, program name first, into the arguments that
// follow the program name. Blanks and tabs separate arguments; a double
// quote opens or closes a quoted stretch, in which blanks and tabs belong
// to the argument; a backslash directly before a double quote makes it a
// plain character; every other backslash is plain; a lead byte takes the
// byte after it along as one character. Nothing is expanded.
std::vector<std::string> split_command_line(const std::string& text,
                                            LeadBytePredicate is_lead_byte);

// Reads an operation code: leading white space (tab, line feed, vertical
// tab, form feed, carriage return, blank), one optional sign, then decimal
// digits up to the first byte that is not one, in 32-bit arithmetic that
// wraps. Text without a digit there gives 0. Never fails.
std::int32_t parse_operation_code(const std::string& text);
