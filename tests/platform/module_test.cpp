// Module loading from the working directory: only regular, readable files
// of the directory itself are handed to the loader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/module.h"
#include "platform/return_codes.h"

namespace {

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kivo-module-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::filesystem::path dir_, old_;
};

TEST_F(ModuleTest, WhatIsNoLibraryOfTheDirectoryIsRefused) {
  { std::ofstream("text.so") << "not a library"; }
  std::filesystem::create_directory("folder.so");
  ASSERT_EQ(::mkfifo("pipe.so", 0600), 0);
  std::filesystem::create_symlink("text.so", "link.so");
  struct Case {
    const char* name;
    std::uint32_t result;
  };
  const Case cases[] = {
      {"missing", ERROR_FILE_NOT_FOUND}, {"", ERROR_FILE_NOT_FOUND},
      {"../text", ERROR_FILE_NOT_FOUND},  // a name never leaves the directory
      {"/usr/lib/x86_64-linux-gnu/libm", ERROR_FILE_NOT_FOUND},
      {"text", ERROR_BAD_EXE_FORMAT},    {"folder", ERROR_ACCESS_DENIED},
      {"pipe", ERROR_ACCESS_DENIED},     // and a pipe does not block the search
      {"link", ERROR_ACCESS_DENIED},     // links are not followed
  };
  for (const Case& c : cases) {
    ModuleHandle module = nullptr;
    EXPECT_EQ(Module_Load(c.name, module), c.result) << c.name;
    EXPECT_EQ(module, nullptr) << c.name;
  }
}

TEST_F(ModuleTest, LookupsOnNoModuleFail) {
  void* symbol = nullptr;
  EXPECT_EQ(Module_QueryProcAddr(nullptr, "RigOpen", symbol), ERROR_INVALID_HANDLE);
  EXPECT_EQ(Module_Free(nullptr), ERROR_INVALID_HANDLE);
}

}  // namespace
