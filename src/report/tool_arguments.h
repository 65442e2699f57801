// How dbfseal-info and dbfseal-mend read their command lines: options and
// paths in any order; "--" ends the options; "-h" and "--help" (and, where
// a slash may begin an option, "/?") ask for the usage text, "--version"
// for the version; any other argument that begins with '-' and goes on is
// an option that the tool reads itself; everything else, "-" alone too, is
// a path.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

// What a command line asks for.
enum class Asked {
  Work,        // the paths, with the tool's options
  Help,        // the usage text
  Version,     // the version
  UsageError,  // an option the tool does not take, or a missing value
};

struct ToolArguments {
  Asked asked = Asked::Work;
  std::vector<std::string> paths;
  std::string wrong;  // for UsageError: the option at fault
};

// Reads `arguments`, those after the program name. Each option that is
// the tool's own goes to `read_option(argument, &i)`, which returns false
// for one it does not take (or whose value is missing) and may step `i`
// past a value it takes from arguments[i + 1]. Help and the version end
// the reading at once, as a usage error does.
template <typename ReadOption>
ToolArguments read_tool_arguments(const std::vector<std::string>& arguments,
                                  ReadOption read_option) {
  ToolArguments out;
  bool options_done = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const char* argument = arguments[i].c_str();
    const bool option =
        !options_done && argument[0] == '-' && argument[1] != '\0';
    const bool help = (option && (std::strcmp(argument, "-h") == 0 ||
                                  std::strcmp(argument, "--help") == 0)) ||
                      (!options_done && slash_begins_options() &&
                       std::strcmp(argument, "/?") == 0);
    if (help) {
      out.asked = Asked::Help;
    } else if (!option) {
      out.paths.push_back(argument);
    } else if (std::strcmp(argument, "--") == 0) {
      options_done = true;
    } else if (std::strcmp(argument, "--version") == 0) {
      out.asked = Asked::Version;
    } else if (!read_option(argument, &i)) {
      out.asked = Asked::UsageError;
      out.wrong = arguments[i];
    }
    if (out.asked != Asked::Work) return out;
  }
  return out;
}

// Says on standard error "PROGRAM: WHAT" and on the next line "Try
// 'PROGRAM --help'". `what` is text for people, already made safe for a
// terminal.
void say_usage_error(const char* program, const std::string& what);

// Says the first line of `usage`, the tool's usage text, on standard error:
// what a tool started with nothing to work on answers.
void say_usage_line(const char* usage);
