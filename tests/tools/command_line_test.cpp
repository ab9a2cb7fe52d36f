// What every program says about itself: --version names the version of the
// build and the licence, and --help fits a terminal of 80 columns.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Program {
  const char* name;
  std::string path;
};

std::vector<Program> Programs() {
  std::vector<Program> programs = {{"kivo-siggen", KIVO_SIGGEN_PATH}};
#ifdef KIVO_DECODE_PATH
  programs.push_back({"kivo-decode", KIVO_DECODE_PATH});
#endif
#ifdef KIVO_FILM_PATH
  programs.push_back({"kivo-film", KIVO_FILM_PATH});
#endif
#ifdef KIVO_WINDOW_PATH
  programs.push_back({"kivo", KIVO_WINDOW_PATH});
#endif
  return programs;
}

// Standard output of the program with `args`, and its exit status.
std::string Output(const std::string& path, const std::string& args, int& status) {
  std::string out;
  std::FILE* pipe = ::popen(("'" + path + "' " + args + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int raw = ::pclose(pipe);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

// Columns of a line of UTF-8 text: every character but continuation bytes.
std::size_t Columns(const std::string& line) {
  std::size_t n = 0;
  for (const unsigned char c : line) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(CommandLine, EveryProgramNamesItsVersionAndLicence) {
  for (const Program& p : Programs()) {
    SCOPED_TRACE(p.name);
    int status = -1;
    const std::string text = Output(p.path, "--version", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text.substr(0, text.find('\n')), std::string(p.name) + " " + KIVO_VERSION_TEXT);
    EXPECT_NE(text.find("License GPL-3.0-or-later: GNU GPL version 3 or later"), std::string::npos) << text;
    EXPECT_NE(text.find("There is NO WARRANTY"), std::string::npos) << text;
  }
}

TEST(CommandLine, EveryHelpTextFitsEightyColumns) {
  for (const Program& p : Programs()) {
    SCOPED_TRACE(p.name);
    int status = -1;
    const std::string text = Output(p.path, "--help", status);
    EXPECT_EQ(status, 0);
    EXPECT_GT(text.size(), 100u) << text;
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
      const std::string line = text.substr(begin, end - begin);
      EXPECT_LE(Columns(line), 80u) << line;
    }
  }
}

}  // namespace
