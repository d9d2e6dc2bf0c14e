#pragma once
// A tool's command line read by CLI11: --help goes to standard output and
// ends the process with 0; a malformed line is handed to the tool's refuse,
// which prints one line and exits 2.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

template <class Refuse>
void parse_command_line(CLI::App& app, int argc, char** argv, Refuse&& refuse) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    std::exit(0);
  } catch (const CLI::ParseError& e) {
    refuse(std::string(e.what()));
  }
}
