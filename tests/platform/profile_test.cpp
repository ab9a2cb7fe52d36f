#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/profile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class ProfileFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kivo-profile-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/KIVO.INI";
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  void WriteText(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string ReadText() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> DirEntries() const {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir_.c_str());
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    return names;
  }
  static bool Get(const Profile* prf, const std::string& app, const std::string& key, Bytes& out) {
    std::size_t size = 0;
    if (!Profile_QuerySize(prf, app, key, size)) return false;
    out.assign(size, 0xAA);
    return Profile_Query(prf, app, key, out.data(), size) && size == out.size();
  }

  std::string dir_, path_;
};

TEST_F(ProfileFile, BinaryValuesAndUtf8KeysSurviveCloseAndReopen) {
  Bytes every(256);
  for (int i = 0; i < 256; ++i) every[i] = static_cast<std::uint8_t>(i);
  const Bytes port = {'C', 'O', 'M', '1', 0x00, 0x07, 0x80, 0x25};
  const Bytes zerosAndFf = {0x00, 0x00, 0xFF, 0x00, 0xFF};
  struct Entry { std::string app, key; Bytes value; };
  const std::vector<Entry> entries = {
      {"KIVO", "KIVO-Port", port},
      {"KIVO", "KIVO-Priorität", {0x02, 0x00, 0x1F, 0x00}},
      {"KIVO", "Wert mit Leer- und Bindestrich", zerosAndFf},
      {"KIVO", "Leer", {}},
      {"Andere Anwendung", "alle Bytes", every},
  };

  Profile* prf = Profile_Open(path_);
  ASSERT_NE(prf, nullptr);
  for (const Entry& e : entries)
    ASSERT_TRUE(Profile_Write(prf, e.app, e.key, e.value.data(), e.value.size())) << e.key;
  ASSERT_EQ(Profile_Close(prf), 0u);

  // The file is the documented text form: readable, and exact to the byte.
  const std::string text = ReadText();
  EXPECT_NE(text.find("[KIVO]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("KIVO-Priorität = 02 00 1F 00\n"), std::string::npos) << text;
  EXPECT_NE(text.find("KIVO-Port = 43 4F 4D 31 00 07 80 25\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Leer =\n"), std::string::npos) << text;

  uint32_t error = 99;
  prf = Profile_Open(path_, &error);
  ASSERT_NE(prf, nullptr);
  EXPECT_EQ(error, 0u);
  for (const Entry& e : entries) {
    Bytes got;
    ASSERT_TRUE(Get(prf, e.app, e.key, got)) << e.key;
    EXPECT_EQ(got, e.value) << e.key;
  }
  // A short buffer gets the leading bytes and the count copied.
  std::uint8_t two[2] = {};
  std::size_t size = sizeof two;
  ASSERT_TRUE(Profile_Query(prf, "KIVO", "KIVO-Port", two, size));
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(two[0], 'C');
  EXPECT_EQ(two[1], 'O');
  EXPECT_FALSE(Profile_QuerySize(prf, "KIVO", "KIVO-Prioritat", size));  // no umlaut folding
  EXPECT_FALSE(Profile_QuerySize(prf, "kivo", "KIVO-Port", size));
  EXPECT_EQ(Profile_Close(prf), 0u);
}

TEST_F(ProfileFile, MalformedLinesAreSkippedAndGoodOnesStillLoad) {
  std::string longLine = "Lang =";
  for (int i = 0; i < 70000; ++i) longLine += " 01";  // well-formed, but longer than any value
  WriteText(
      "Draussen = 01\n"              // before any application
      "[KIVO]\n"
      "Gut1 = 01 02\n"
      "kein Gleichheitszeichen 01\n"
      "Ungerade = ABC\n"
      "Halb = 0\n"
      "KeinHex = 0G\n"
      "Zusammen = 0102\n"
      " = 05\n"                      // no key
      + longLine + "\n"
      "  Gut2  =  ff 0a \r\n"        // blanks, lower case and CRLF are tolerated
      "[unvollständig\n"             // not a header: a line without '=' is dropped
      "Gut3 =\n"
      "[]\n"                         // empty application name: its keys have no home
      "Verwaist = 07\n"
      "[Zweite]\n"
      "Gut1 = 09\n"
      "Gut1 = 0A\n");                // the later line wins
  uint32_t error = 99;
  Profile* prf = Profile_Open(path_, &error);
  ASSERT_NE(prf, nullptr);
  EXPECT_EQ(error, 0u);

  Bytes got;
  ASSERT_TRUE(Get(prf, "KIVO", "Gut1", got));
  EXPECT_EQ(got, (Bytes{0x01, 0x02}));
  ASSERT_TRUE(Get(prf, "KIVO", "Gut2", got));
  EXPECT_EQ(got, (Bytes{0xFF, 0x0A}));
  ASSERT_TRUE(Get(prf, "KIVO", "Gut3", got));
  EXPECT_TRUE(got.empty());
  ASSERT_TRUE(Get(prf, "Zweite", "Gut1", got));
  EXPECT_EQ(got, (Bytes{0x0A}));

  std::size_t size = 0;
  for (const char* bad : {"Draussen", "kein Gleichheitszeichen 01", "Ungerade", "Halb", "KeinHex",
                          "Zusammen", "", "Lang", "Verwaist"})
    EXPECT_FALSE(Profile_QuerySize(prf, "KIVO", bad, size)) << bad;
  EXPECT_FALSE(Profile_QuerySize(prf, "", "Verwaist", size));
  EXPECT_EQ(prf->apps.size(), 2u);
  EXPECT_EQ(prf->apps["KIVO"].size(), 3u);
  EXPECT_EQ(Profile_Close(prf), 0u);
}

TEST_F(ProfileFile, NamesThatWouldReadBackDifferentlyAreRefused) {
  Profile* prf = Profile_Open(path_);
  ASSERT_NE(prf, nullptr);
  const std::uint8_t v = 1;
  for (const char* key : {"", "a=b", " vorn", "hinten ", "zwei\nZeilen", "tab\tinnen"})
    EXPECT_FALSE(Profile_Write(prf, "KIVO", key, &v, 1)) << key;
  EXPECT_FALSE(Profile_Write(prf, "", "Schlüssel", &v, 1));
  EXPECT_FALSE(Profile_Write(prf, "KI\nVO", "Schlüssel", &v, 1));
  EXPECT_FALSE(Profile_Write(prf, "KIVO", "Schlüssel", nullptr, 1));
  EXPECT_FALSE(prf->dirty);
  EXPECT_EQ(Profile_Close(prf), 0u);
  EXPECT_TRUE(DirEntries().empty()) << "nothing to write, no file";
}

TEST_F(ProfileFile, UnchangedProfileIsNotRewritten) {
  WriteText("[KIVO]\nA = 01 02\n");
  struct stat before {};
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);

  Profile* prf = Profile_Open(path_);
  ASSERT_NE(prf, nullptr);
  const std::uint8_t same[] = {0x01, 0x02};
  ASSERT_TRUE(Profile_Write(prf, "KIVO", "A", same, 2));
  EXPECT_FALSE(prf->dirty);
  ASSERT_EQ(Profile_Close(prf), 0u);

  struct stat after {};
  ASSERT_EQ(::stat(path_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "a rename would have replaced the file";
}

TEST_F(ProfileFile, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  const std::string old = "[KIVO]\nA = 01\n";
  WriteText(old);

  // A disk that fills up during the write: the file size limit makes write()
  // fail with EFBIG even for root, as a full disk would.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  Profile* prf = Profile_Open(path_);
  ASSERT_NE(prf, nullptr);
  const Bytes big(20000, 0x5A);
  ASSERT_TRUE(Profile_Write(prf, "KIVO", "B", big.data(), big.size()));
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::uint32_t rc = Profile_Close(prf);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(rc, 112u);  // ERROR_DISK_FULL
  EXPECT_EQ(ReadText(), old);
  EXPECT_EQ(DirEntries(), std::vector<std::string>{"KIVO.INI"});
}

TEST_F(ProfileFile, TargetThatCannotBeReplacedGivesAnErrorCode) {
  // A directory where the profile should be: reading fails with a code, and
  // a write (rename over a directory) fails without leaving a temporary.
  ASSERT_EQ(::mkdir(path_.c_str(), 0755), 0);
  uint32_t error = 0;
  EXPECT_EQ(Profile_Open(path_, &error), nullptr);
  EXPECT_NE(error, 0u);

  Profile* prf = new Profile;
  prf->path = path_;
  const std::uint8_t v = 7;
  ASSERT_TRUE(Profile_Write(prf, "KIVO", "A", &v, 1));
  EXPECT_NE(Profile_Close(prf), 0u);
  EXPECT_EQ(DirEntries(), std::vector<std::string>{"KIVO.INI"});

  // No directory to put the temporary in.
  prf = Profile_Open(dir_ + "/fehlt/KIVO.INI");
  ASSERT_NE(prf, nullptr) << "a missing file is an empty profile";
  ASSERT_TRUE(Profile_Write(prf, "KIVO", "A", &v, 1));
  EXPECT_EQ(Profile_Close(prf), 2u);  // ENOENT from creating the temporary
}

// A profile is a few kilobytes. Anything far larger is not ours and is
// refused before it is read into memory; so is anything but a regular file
// (a pipe would hold the program at its start for ever).
TEST_F(ProfileFile, OversizedOrSpecialProfilesAreRefusedUnread) {
  std::string line = "[KIVO]\nA = 01\n";
  std::string huge = line;
  while (huge.size() <= kMaxProfileBytes) huge += "Rauschen = " + std::string(3000, 'x') + "\n";
  WriteText(huge);
  std::uint32_t error = 0;
  EXPECT_EQ(Profile_Open(path_, &error), nullptr);
  EXPECT_EQ(error, 111u);  // ERROR_BUFFER_OVERFLOW

  // Just below the limit is still read.
  WriteText(line + std::string(kMaxProfileBytes - line.size() - 1, '#') + "\n");
  Profile* prf = Profile_Open(path_, &error);
  ASSERT_NE(prf, nullptr);
  Bytes value;
  EXPECT_TRUE(Get(prf, "KIVO", "A", value));
  Profile_Close(prf);

  ASSERT_EQ(::unlink(path_.c_str()), 0);
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  error = 0;
  EXPECT_EQ(Profile_Open(path_, &error), nullptr);
  EXPECT_EQ(error, 5u);  // ERROR_ACCESS_DENIED
}

// The profile is rewritten only over a regular file that reads as a
// profile (or where there is none): a link may point at any file of the
// user's, and a text that is not a profile is someone else's.
TEST_F(ProfileFile, OnlyAPlainProfileIsRewritten) {
  const std::string shell = dir_ + "/bashrc";
  const std::string shellText = "# ~/.bashrc\nexport PATH=$HOME/bin:$PATH\nalias ll='ls -l'\nHISTSIZE=10\n";
  const std::string profileText = "[KIVO]\nA = 01\n";
  const struct {
    const char* name;
    const char* linkTo;  // nullptr: a plain file with `text`
    std::string text;
    bool written;
  } cases[] = {
      {"link to a shell's start file", "bashrc", "", false},
      {"link to a profile", "echt.ini", "", false},
      {"dangling link", "fehlt.ini", "", false},
      {"shell text in its place", nullptr, shellText, false},
      {"a letter", nullptr, "Lieber Hans,\n[Gruss]\nbis bald = morgen\n", false},
      {"no file", nullptr, "", true},
      {"empty file", nullptr, "\n\n", true},
      {"a profile", nullptr, profileText, true},
      {"a profile with a damaged line", nullptr, "[KIVO]\nA = 01\nKaputt = 0G\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    std::ofstream(shell) << shellText;
    std::ofstream(dir_ + "/echt.ini") << profileText;
    if (c.linkTo != nullptr) {
      ASSERT_EQ(::symlink(c.linkTo, path_.c_str()), 0);
    } else if (std::string(c.name) != "no file") {
      WriteText(c.text);
    }
    Profile* prf = Profile_Open(path_);
    ASSERT_NE(prf, nullptr);
    EXPECT_EQ(prf->foreign, !c.written);
    const std::uint8_t v = 7;
    ASSERT_TRUE(Profile_Write(prf, "KIVO", "B", &v, 1));
    EXPECT_EQ(Profile_Close(prf), c.written ? 0u : 5u);  // ERROR_ACCESS_DENIED
    struct stat st {};
    if (c.linkTo != nullptr) {
      ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    } else if (!c.written) {
      EXPECT_EQ(ReadText(), c.text);
    } else {
      EXPECT_NE(ReadText().find("B = 07"), std::string::npos) << ReadText();
    }
    std::ifstream in(shell);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), shellText);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/fehlt.ini"));
  }
  // A link's values are still the settings that start the program.
  std::filesystem::remove(path_);
  ASSERT_EQ(::symlink("echt.ini", path_.c_str()), 0);
  Profile* prf = Profile_Open(path_);
  Bytes value;
  EXPECT_TRUE(Get(prf, "KIVO", "A", value));
  Profile_Close(prf);
}

}  // namespace
