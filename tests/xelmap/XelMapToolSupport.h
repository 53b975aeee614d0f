// Running xelmap from a test: a fresh folder per test, the tool started in it with its output
// captured, and the files left there listed.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace xelrma_test
{
namespace fs = std::filesystem;

struct RunResult
{
  int status = -1;  // the exit code (1 for files, 2 for the command line), or 128 + the signal
  std::string out, err;
};

class XelMapTool : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/xelmap-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    _Folder = pattern;
  }
  void TearDown() override
  {
    std::error_code ignored;
    fs::remove_all(_Folder, ignored);
  }

  std::string Path(const std::string& name) const { return _Folder + "/" + name; }
  const std::string& Folder() const { return _Folder; }

  void Write(const std::string& name, const std::string& text) const
  {
    std::ofstream(Path(name), std::ios::binary) << text;
  }

  std::set<std::string> Files() const
  {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(_Folder))
      names.insert(entry.path().filename().string());
    return names;
  }

  // Runs xelmap with `args` in the test's folder; `environment` entries are NAME=VALUE.
  RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) const
  {
    const std::string outPath = Path(".stdout"), errPath = Path(".stderr");
    const pid_t child = ::fork();
    if (child == 0)
    {
      if (::chdir(_Folder.c_str()) != 0)
        ::_exit(126);
      const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(err, 2);
      for (const std::string& setting : environment)
        ::putenv(const_cast<char*>(setting.c_str()));
      std::vector<char*> argv{const_cast<char*>(XELMAP_EXECUTABLE)};
      for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(XELMAP_EXECUTABLE, argv.data());
      ::_exit(127);
    }
    RunResult result;
    int status = 0;
    ::waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const auto slurp = [](const std::string& path) {
      std::ifstream in(path);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return result;
  }

  // Runs the tool and expects success.
  void RunOk(const std::vector<std::string>& args) const
  {
    const RunResult result = Run(args);
    ASSERT_EQ(result.status, 0) << result.err;
  }

private:
  std::string _Folder;
};

}  // namespace xelrma_test
