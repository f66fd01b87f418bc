// The inputs the suites and the benchmarks make with sox: one command line
// built in one place, so that each input says only what it is (rate,
// channels, sample size, length, wave, level) and a sox that fails stops
// the caller with its own message instead of leaving a missing file for a
// later, puzzling failure. Header only, with no test framework: the
// benchmarks use it too.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::test {

// A sound sox's synth makes from nothing, said setting by setting:
// TSoxTone().Rate(48000).Seconds(8).Wave("pinknoise").Effects("gain -10").
struct TSoxTone {
  int FRate = 44100;
  int FChannels = 2;
  // Output options before the file name: "-b 24", "-C 128",
  // "-e signed -t raw", or none for the output format's own.
  std::string FEncoding = "-b 16";
  double FSeconds = 1;
  // synth's waveforms with their frequencies, one per channel when several:
  // "sine 440", "sine 100-3000", "pinknoise", "sine 440 sine 660".
  std::string FWave = "sine 440";
  // Effects after synth: "vol 0.5", "gain -8 remix 1 1 0 0 0 0".
  std::string FEffects;
  // Off (sox's -D), the samples are exactly the level asked for; on, sox
  // dithers when it narrows the samples to the output's size.
  bool FDither = true;
  // "KEY=value" comments, written as the format's tags.
  std::vector<std::string> FComments;

  TSoxTone& Rate(int A) { return FRate = A, *this; }
  TSoxTone& Channels(int A) { return FChannels = A, *this; }
  TSoxTone& Encoding(const std::string& A) { return FEncoding = A, *this; }
  TSoxTone& Seconds(double A) { return FSeconds = A, *this; }
  TSoxTone& Wave(const std::string& A) { return FWave = A, *this; }
  TSoxTone& Effects(const std::string& A) { return FEffects = A, *this; }
  TSoxTone& Dither(bool A) { return FDither = A, *this; }
  TSoxTone& Comments(const std::vector<std::string>& A) { return FComments = A, *this; }
};

// AText in single quotes for the shell.
inline std::string ShellQuoted(const std::string& AText) {
  std::string q = "'";
  for (const char c : AText) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs "sox AArguments" and gives what it printed (its stat and stats
// effects print their figures); throws, with the command and what sox
// said, when sox does not finish well.
inline std::string RunSox(const std::string& AArguments) {
  const std::string command = "sox " + AArguments + " 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot start: " + command);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) output.append(buffer, n);
  const int status = ::pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("sox failed: " + command + "\n" + output);
  return output;
}

// The arguments that make ATone at APath.
inline std::string SoxToneArguments(const std::string& APath, const TSoxTone& ATone) {
  std::string args = ATone.FDither ? "-n" : "-D -n";
  for (size_t i = 0; i < ATone.FComments.size(); ++i)
    args += (i ? " --add-comment " : " --comment ") + ShellQuoted(ATone.FComments[i]);
  char seconds[64];
  std::snprintf(seconds, sizeof(seconds), "%.6f", ATone.FSeconds);
  args += " -r " + std::to_string(ATone.FRate) + " -c " + std::to_string(ATone.FChannels);
  if (!ATone.FEncoding.empty()) args += " " + ATone.FEncoding;
  args += " " + ShellQuoted(APath) + " synth " + seconds + " " + ATone.FWave;
  if (!ATone.FEffects.empty()) args += " " + ATone.FEffects;
  return args;
}

// Makes ATone at APath; returns APath.
inline std::string MakeSoxTone(const std::string& APath, const TSoxTone& ATone) {
  RunSox(SoxToneArguments(APath, ATone));
  return APath;
}

// AInputs played one after another into AOutput (one input: converted to
// AOutput's format), with AOutputOptions before the output's name and
// AEffects after it. Returns AOutput.
inline std::string SoxJoin(const std::vector<std::string>& AInputs, const std::string& AOutput,
                           const std::string& AOutputOptions = "", const std::string& AEffects = "") {
  std::string args;
  for (const std::string& input : AInputs) args += (args.empty() ? "" : " ") + ShellQuoted(input);
  if (!AOutputOptions.empty()) args += " " + AOutputOptions;
  args += " " + ShellQuoted(AOutput);
  if (!AEffects.empty()) args += " " + AEffects;
  RunSox(args);
  return AOutput;
}

}  // namespace quorvel::test
