// CLI11's refusals in the words our tools have always used, so that a
// mistake on the command line reads the same in every tool and scripts that
// match the messages keep working.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

// Parses argc/argv with `app`. Returns "" when the command line was taken,
// else the refusal: "unknown option 'WORD'" (the first word CLI11 did not
// take), "--NAME takes no value" for a flag given one (--am=1), "--NAME
// needs a value", or CLI11's own text for anything else. Never exits; the
// caller reports the refusal as its usage error.
inline std::string Parse_InOurWords(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ExtrasError&) {
    for (const std::string& extra : app.remaining()) return "unknown option '" + extra + "'";
    return "unknown option";
  } catch (const CLI::ArgumentMismatch& e) {
    const std::string what = e.what();
    if (what.find("disallowed flag override") != std::string::npos) {
      return "--" + what.substr(0, what.find(' ')) + " takes no value";
    }
    return what.substr(0, what.find(':')) + " needs a value";
  } catch (const CLI::ParseError& e) {
    return e.what();
  }
  return "";
}
