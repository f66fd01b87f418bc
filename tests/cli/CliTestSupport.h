// Shared pieces of the command-line tests: the built quorvel-convert run in
// a folder, with what it printed, and the scratch folder the runs share.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/runtime/FFLoad.h"
#include "support/SoxTone.h"
#include "support/TestPaths.h"

namespace quorvel::test {

// AText quoted for the shell.
inline std::string Quote(const std::string& AText) { return ShellQuoted(AText); }

inline std::string TextOf(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TCliRun {
  int Status = -1;
  std::string Out, Err;
};

// quorvel-convert run in ADir with AArgs (each quoted); its output and
// errors are kept in ADir's stdout.txt and stderr.txt.
inline TCliRun RunConvert(const std::string& ADir, const std::vector<std::string>& AArgs) {
  std::string cmd = "cd " + Quote(ADir) + " && " + Quote(QUORVEL_CONVERT);
  for (const std::string& a : AArgs) cmd += " " + Quote(a);
  cmd += " >" + Quote(ADir + "/stdout.txt") + " 2>" + Quote(ADir + "/stderr.txt") + " </dev/null";
  TCliRun r;
  r.Status = Run(cmd);
  r.Out = TextOf(ADir + "/stdout.txt");
  r.Err = TextOf(ADir + "/stderr.txt");
  return r;
}

// quorvel-convert started with AArgs in ADir, its output and errors in
// ADir's stdout.txt and stderr.txt; the child's id (-1 when fork failed).
inline pid_t StartConvert(const std::string& ADir, const std::vector<std::string>& AArgs) {
  // What this process has buffered is not the child's to print.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv{const_cast<char*>(QUORVEL_CONVERT)};
    for (const std::string& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (chdir(ADir.c_str()) != 0 || !freopen((ADir + "/stdout.txt").c_str(), "w", stdout) ||
        !freopen((ADir + "/stderr.txt").c_str(), "w", stderr))
      _exit(99);
    execv(QUORVEL_CONVERT, argv.data());
    _exit(98);
  }
  return child;
}

// A run's setting: the decoders loaded to read outputs back, a fresh
// scratch folder (dir) with an empty output folder in it (out).
class TCliFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FFLoader().Load(kDecoderLibraries)) << FFLoader().LastErrMsg();
    dir = ScratchDir();
    out = dir + "/out";
    std::filesystem::create_directory(out);
  }
  std::string dir, out;
};

}  // namespace quorvel::test
