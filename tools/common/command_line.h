#pragma once
// A tool's command line read by CLI11: --help goes to standard output and
// ends the process (0, or 1 if it cannot be written); a malformed line is
// handed to the tool's refuse, which prints one line and exits 2.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "help_output.h"

template <class Refuse>
void parse_command_line(CLI::App& app, int argc, char** argv, const char* tool, Refuse&& refuse) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::exit(print_help(app.help(), tool));
  } catch (const CLI::ParseError& e) {
    refuse(std::string(e.what()));
  }
}
