// kivo-decode --device and --list-devices as a user or a service manager
// runs them: the listing, the refusal of a device that is not there, and a
// live reception of the demo device ended by SIGTERM or SIGINT.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

#ifdef KIVO_DECODE_PATH
const std::string kDecoder = KIVO_DECODE_PATH;
#else
const std::string kDecoder = std::string(KIVO_BINARY_DIR) + "/tools/kivo-decode";
#endif

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class KivoDecodeLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kDecoder)) << kDecoder << " is not built";
    dir = fs::temp_directory_path() / ("kivo-decode-live-test-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Starts kivo-decode with `args`, its output into files of the test's
  // folder, `env` added to the environment ("NAME=value").
  pid_t Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}, int input = -1) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (input >= 0) posix_spawn_file_actions_adddup2(&files, input, 0);
    posix_spawn_file_actions_addopen(&files, 1, (dir / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, (dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv{const_cast<char*>(kDecoder.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment(env);
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, kDecoder.c_str(), &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    EXPECT_EQ(rc, 0) << std::strerror(rc);
    return rc == 0 ? pid : -1;
  }

  // The exit status, or -1 when it did not exit normally within `limit`
  // (it is killed then).
  static int Wait(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int raw = 0;
    while (::waitpid(pid, &raw, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &raw, 0);
        return -1;
      }
      std::this_thread::sleep_for(50ms);
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  int Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    const pid_t pid = Start(args, env);
    return pid < 0 ? -1 : Wait(pid, 60s);
  }

  std::string Out() const { return Slurp(dir / "stdout.txt"); }
  std::string Err() const { return Slurp(dir / "stderr.txt"); }

  std::vector<fs::path> Pictures() const {
    std::vector<fs::path> found;
    if (!fs::exists(dir / "out")) return found;
    for (const auto& e : fs::directory_iterator(dir / "out")) found.push_back(e.path());
    return found;
  }

  fs::path dir;
};

TEST_F(KivoDecodeLiveTest, ListDevicesShowsTheDemoEvenWithoutAnySoundCardOrAlsaConfiguration) {
  // This machine has no sound card; an empty ALSA configuration takes even
  // ALSA's own device list away.
  for (const std::vector<std::string>& env :
       {std::vector<std::string>{}, std::vector<std::string>{"ALSA_CONFIG_PATH=/dev/null"}}) {
    SCOPED_TRACE(env.empty() ? "system configuration" : env[0]);
    ASSERT_EQ(Run({"--list-devices"}, env), 0) << Err();
    const std::string out = Out();
    EXPECT_TRUE(std::regex_search(out, std::regex(R"((^|\n)default +\S)"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"((^|\n)demo +the built-in demo transmission)"))) << out;
  }
}

TEST_F(KivoDecodeLiveTest, ADeviceThatIsNotThereExitsTwoWithAMessageNamingIt) {
  for (const std::string device : {"hw:97,0", "plughw:CARD=NoSuchCard,DEV=0", "no_such_pcm"}) {
    SCOPED_TRACE(device);
    EXPECT_EQ(Run({"--device", device, "--out", (dir / "out").string()}), 2);
    const std::string err = Err();
    EXPECT_NE(err.find("\"" + device + "\""), std::string::npos) << err;
    // ALSA's reason in its own words after ours.
    const std::regex reason(R"(cannot open \((No such file or directory|Invalid argument|No such device)\))");
    EXPECT_TRUE(std::regex_search(err, reason)) << err;
    EXPECT_FALSE(fs::exists(dir / "out")) << "the output directory was made for a device that is not there";
  }
}

TEST_F(KivoDecodeLiveTest, DeviceOptionMistakesAreUsageErrors) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--device", "demo", "fax.wav"}, "no recording with it"},
      {{"--device", ""}, "--device needs a capture device name"},
      {{"--device"}, "--device needs a value"},
      {{"--list-devices=yes"}, "--list-devices takes no value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(Run(c.args), 2);
    EXPECT_NE(Err().find(c.message), std::string::npos) << Err();
  }
}

// The demo at 360 lines per minute: the start signal from 1 s on, the
// picture written from about 5 s on. Ended 13 s after the start, the
// reception saves what it has of the picture and exits 0.
TEST_F(KivoDecodeLiveTest, TheEndSignalSavesThePictureBeingReceivedAndExitsZero) {
  for (const int signal : {SIGTERM, SIGINT}) {
    const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
    SCOPED_TRACE(name);
    fs::remove_all(dir / "out");
    const pid_t pid =
        Start({"--device", "demo", "--lpm", "360", "--standard", "--png", "--out", (dir / "out").string()});
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (Err().find("receiving from 'demo'") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(13s);
    ::kill(pid, signal);
    EXPECT_EQ(Wait(pid, 20s), 0) << Err();

    const std::string out = Out();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"((MET\S*\.BMP), (MET\S*\.png)  (\d+) lines  )"))) << out;
    EXPECT_GT(std::stoi(m[3]), 0);
    EXPECT_TRUE(fs::exists(dir / "out" / m[1].str())) << m[1];
    EXPECT_TRUE(fs::exists(dir / "out" / m[2].str())) << m[2];
    EXPECT_EQ(Pictures().size(), 2u);
    EXPECT_NE(out.find("1 picture saved"), std::string::npos) << out;
    EXPECT_NE(out.find("ended by " + name), std::string::npos) << out;
  }
}

TEST_F(KivoDecodeLiveTest, TheEndSignalOnAPipeSavesThePictureBeingReceived) {
  // Start signal, phasing and some 60 lines of a chart at 360 lines per
  // minute, as raw samples; then the writer either goes quiet or keeps
  // sending silence, as a receiver program does.
  const std::string siggen = std::string(KIVO_BINARY_DIR) + "/tools/kivo-siggen";
  const fs::path wav = dir / "chart.wav";
  ASSERT_EQ(std::system(("'" + siggen + "' --lpm 360 --bits 16 -o '" + wav.string() + "' >/dev/null").c_str()), 0);
  const std::string all = Slurp(wav);
  ASSERT_GT(all.size(), 44u + 2 * 8000 * 20);
  const std::string head = all.substr(44, 2 * 8000 * 20);
  // The silence may still be on its way when the decoder has ended.
  const auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
  for (const bool quiet : {true, false}) {
    for (const int signal : {SIGTERM, SIGINT}) {
      const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
      SCOPED_TRACE(name + (quiet ? ", writer quiet" : ", writer sending silence"));
      fs::remove_all(dir / "out");
      int pipeFds[2];
      ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
      const pid_t pid = Start({"--raw", "s16le", "--rate", "8000", "--mode", "h", "--lpm", "360", "--standard",
                               "--out", (dir / "out").string(), "-"},
                              {}, pipeFds[0]);
      ::close(pipeFds[0]);
      ASSERT_GT(pid, 0);
      std::thread writer([&] {
        std::size_t done = 0;
        while (done < head.size()) {
          const ssize_t n = ::write(pipeFds[1], head.data() + done, head.size() - done);
          if (n <= 0) return;
          done += static_cast<std::size_t>(n);
        }
      });
      writer.join();
      std::atomic<bool> sending{!quiet};
      std::thread silence([&] {
        const std::string zeros(1600, '\0');  // 100 ms
        while (sending.load()) {
          if (::write(pipeFds[1], zeros.data(), zeros.size()) <= 0) return;
          std::this_thread::sleep_for(100ms);
        }
      });
      std::this_thread::sleep_for(2s);  // the decoder catches up with what it was given
      ::kill(pid, signal);
      const int status = Wait(pid, 20s);
      sending = false;
      silence.join();
      ::close(pipeFds[1]);
      EXPECT_EQ(status, 0) << Err();
      EXPECT_NE(Err().find(name + " ended the input"), std::string::npos) << Err();
      const std::string out = Out();
      EXPECT_NE(out.find("1 picture saved"), std::string::npos) << out << Err();
      EXPECT_EQ(Pictures().size(), 1u);
    }
  }
  ::signal(SIGPIPE, oldPipe);
}

}  // namespace
