#include "PlayerTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "media/runtime/Format.h"
#include "media/runtime/Stubs.h"
#include "support/Remux.h"
#include "support/SoxTone.h"
#include "support/TestPaths.h"

namespace quorvel::test {

namespace {

constexpr auto kHangLimit = std::chrono::seconds(120);

bool Exists(const std::string& APath) {
  struct stat st {};
  return ::stat(APath.c_str(), &st) == 0;
}

}  // namespace

std::string SystemSDLFolder() {
  for (const char* folder : {"/usr/lib/x86_64-linux-gnu/", "/usr/lib64/", "/usr/lib/", "/lib/x86_64-linux-gnu/"})
    if (Exists(std::string(folder) + "libSDL-1.2.so.0")) return folder;
  return "";
}

std::string SDLCopyName(int n) { return Format("SDL_%d", n); }

std::string SDLCopyFolder() {
  const std::string folder =
      (std::filesystem::temp_directory_path() / "quorvel-tests" / Format("sdl-%d", static_cast<int>(::getpid())))
          .string() +
      "/";
  std::filesystem::create_directories(folder);
  for (int n = 0; n < 2; ++n) {
    const std::string copy = folder + SDLCopyName(n);
    if (!Exists(copy))
      std::filesystem::copy_file(SystemSDLFolder() + "libSDL-1.2.so.0", copy,
                                 std::filesystem::copy_options::overwrite_existing);
  }
  return folder;
}

void PlayerTest::SetUp() {
  ASSERT_TRUE(FFLoader().Load(TCustomPlayer::kLibraries)) << FFLoader().LastErrMsg();
  ASSERT_FALSE(SystemSDLFolder().empty()) << "no SDL 1.2 library";
  Dir = ScratchDir();
}

void LoadSDLCopy(TCustomPlayer& APlayer, int n) {
  ASSERT_TRUE(APlayer.LoadSDLLib(SDLCopyFolder(), SDLCopyName(n))) << APlayer.LastErrMsg();
}

void PlayerTest::LoadCopy(TCustomPlayer& APlayer, int n) { LoadSDLCopy(APlayer, n); }

TPlayedAgainstSource PlayedAgainstSource(const std::string& ADevice, const std::string& ASource, int AChannels,
                                         int ARate) {
  TPlayedAgainstSource r;
  r.Got = ReadSamples(ADevice);
  r.Want = DecodeSource(ASource, AChannels, ARate);
  r.GotStart = FirstSound(r.Got, AChannels);
  r.WantStart = FirstSound(r.Want, AChannels);
  r.Same = 0;
  while (SameFrames(r.Got, r.GotStart + r.Same, r.Want, r.WantStart + r.Same, 1, AChannels, 0)) ++r.Same;
  return r;
}

std::string UseDiskDevice(const std::string& APath, int ADelayMs) {
  SetSDLEnv("SDL_AUDIODRIVER", "disk");
  SetSDLEnv("SDL_DISKAUDIOFILE", APath);
  SetSDLEnv("SDL_DISKAUDIODELAY", std::to_string(ADelayMs));
  return APath;
}

std::vector<int16_t> ReadSamples(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

std::vector<int16_t> DecodeSource(const std::string& APath, int AChannels, int ARate, int AStream) {
  TFFDecoder decoder;
  std::vector<int16_t> samples;
  if (!decoder.LoadFile(APath)) {
    ADD_FAILURE() << decoder.LastErrMsg();
    return samples;
  }
  decoder.SetDesireAudioChannels(AChannels);
  decoder.SetDesireAudioSampleRate(ARate);
  decoder.SetDesireAudioSampleFormat(AV_SAMPLE_FMT_S16);
  while (decoder.DecodeAudio(AStream)) {
    const TWaveInfo& wave = decoder.WaveInfo();
    const auto* values = reinterpret_cast<const int16_t*>(wave.Buffer);
    samples.insert(samples.end(), values, values + wave.Size / 2);
  }
  return samples;
}

size_t FirstSound(const std::vector<int16_t>& ASamples, int AChannels, size_t AFrom) {
  const size_t frames = ASamples.size() / AChannels;
  for (size_t f = AFrom; f < frames; ++f)
    for (int c = 0; c < AChannels; ++c)
      if (ASamples[f * AChannels + c] != 0) return f;
  return frames;
}

::testing::AssertionResult SameFrames(const std::vector<int16_t>& AGot, size_t AGotFrom,
                                      const std::vector<int16_t>& AWant, size_t AWantFrom, size_t ACount,
                                      int AChannels, int ATolerance) {
  if ((AGotFrom + ACount) * AChannels > AGot.size())
    return ::testing::AssertionFailure() << "the device got " << AGot.size() / AChannels - AGotFrom
                                         << " frames from frame " << AGotFrom << ", " << ACount << " expected";
  if ((AWantFrom + ACount) * AChannels > AWant.size())
    return ::testing::AssertionFailure() << "the source has fewer than " << AWantFrom + ACount << " frames";
  for (size_t f = 0; f < ACount; ++f)
    for (int c = 0; c < AChannels; ++c) {
      const int got = AGot[(AGotFrom + f) * AChannels + c];
      const int want = AWant[(AWantFrom + f) * AChannels + c];
      if (std::abs(got - want) > ATolerance)
        return ::testing::AssertionFailure() << "frame " << f << " (device " << AGotFrom + f << ", source "
                                             << AWantFrom + f << ") channel " << c << ": " << got << " instead of "
                                             << want;
    }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult PlayedExactly(const std::vector<int16_t>& AGot, const std::vector<int16_t>& AWant,
                                         int AChannels, int ATolerance) {
  const size_t wantFrames = AWant.size() / AChannels;
  const size_t wantStart = FirstSound(AWant, AChannels);
  if (wantStart == wantFrames) return ::testing::AssertionFailure() << "the source is silent";
  const size_t gotStart = FirstSound(AGot, AChannels);
  const size_t count = wantFrames - wantStart;
  auto same = SameFrames(AGot, gotStart, AWant, wantStart, count, AChannels, ATolerance);
  if (!same) return same;
  const size_t after = gotStart + count;
  const size_t extra = FirstSound(AGot, AChannels, after);
  if (extra < AGot.size() / static_cast<size_t>(AChannels))
    return ::testing::AssertionFailure() << "sound after the end of the source at frame " << extra;
  return ::testing::AssertionSuccess();
}

int64_t FindContinuation(const std::vector<int16_t>& AGot, size_t AGotFrom, const std::vector<int16_t>& AWant,
                         int64_t AFrom, int64_t ATo, size_t AWindow, int AChannels, int ATolerance) {
  const int64_t wantFrames = static_cast<int64_t>(AWant.size() / AChannels);
  if ((AGotFrom + AWindow) * AChannels > AGot.size()) return -1;
  const size_t values = AWindow * AChannels;
  const int16_t* got = AGot.data() + AGotFrom * AChannels;
  for (int64_t k = std::max<int64_t>(0, AFrom); k <= ATo && k + static_cast<int64_t>(AWindow) <= wantFrames; ++k) {
    const int16_t* want = AWant.data() + k * AChannels;
    size_t i = 0;
    while (i < values && std::abs(got[i] - want[i]) <= ATolerance) ++i;
    if (i == values) return k;
  }
  return -1;
}

bool ReturnsInTime(const std::function<void()>& ACall, const std::function<void()>& AUnblock) {
  std::mutex lock;
  std::condition_variable returned;
  bool done = false;
  std::thread caller([&] {
    ACall();
    std::lock_guard guard(lock);
    done = true;
    returned.notify_all();
  });
  bool inTime;
  {
    std::unique_lock guard(lock);
    inTime = returned.wait_for(guard, kHangLimit, [&] { return done; });
  }
  if (!inTime) AUnblock();
  caller.join();
  return inTime;
}

// ---- EventRecorder ----

EventRecorder::EventRecorder(TCustomPlayer& APlayer) : FPlayer(APlayer) {
  FPlayer.SetOnState([this](TObject*, TPlayState AState) {
    {
      std::lock_guard lock(FLock);
      FStates.push_back(AState);
    }
    FChanged.notify_all();
  });
  FPlayer.SetOnPosition([this](TObject*, int64_t APTS) {
    {
      std::lock_guard lock(FLock);
      FPositions.push_back(APTS);
    }
    FChanged.notify_all();
  });
  FPlayer.SetOnFileOpen([this](TObject*, int64_t ADuration, int AFrameWidth, int AFrameHeight, int&, int&) {
    std::lock_guard lock(FLock);
    ++FFileOpens;
    FDuration = ADuration;
    FFrameSize = {AFrameWidth, AFrameHeight};
  });
}

EventRecorder::~EventRecorder() {
  FPlayer.SetOnState(nullptr);
  FPlayer.SetOnPosition(nullptr);
  FPlayer.SetOnFileOpen(nullptr);
}

bool EventRecorder::WaitFor(TPlayState AState) {
  std::unique_lock lock(FLock);
  return FChanged.wait_for(lock, kHangLimit, [&] {
    return std::find(FStates.begin(), FStates.end(), AState) != FStates.end();
  });
}

bool EventRecorder::WaitForPosition(int64_t APTS) {
  std::unique_lock lock(FLock);
  return FChanged.wait_for(lock, kHangLimit, [&] { return !FPositions.empty() && FPositions.back() >= APTS; });
}

bool EventRecorder::WaitUntil(
    const std::function<bool(const std::vector<TPlayState>&, const std::vector<int64_t>&)>& APredicate) {
  std::unique_lock lock(FLock);
  return FChanged.wait_for(lock, kHangLimit, [&] { return APredicate(FStates, FPositions); });
}

std::vector<TPlayState> EventRecorder::States() const {
  std::lock_guard lock(FLock);
  return FStates;
}

std::vector<int64_t> EventRecorder::Positions() const {
  std::lock_guard lock(FLock);
  return FPositions;
}

int EventRecorder::FileOpens() const {
  std::lock_guard lock(FLock);
  return FFileOpens;
}

int64_t EventRecorder::OpenedDuration() const {
  std::lock_guard lock(FLock);
  return FDuration;
}

std::pair<int, int> EventRecorder::OpenedFrameSize() const {
  std::lock_guard lock(FLock);
  return FFrameSize;
}

bool PollUntil(const std::function<bool()>& ADone) {
  const auto limit = std::chrono::steady_clock::now() + kHangLimit;
  while (!ADone()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string MakeSweep(const std::string& ADir, const std::string& AName, int ARate, int AChannels, double ASeconds,
                      const std::string& AEncoding) {
  return MakeSoxTone(ADir + "/" + AName, TSoxTone()
                                             .Rate(ARate)
                                             .Channels(AChannels)
                                             .Encoding(AEncoding)
                                             .Seconds(ASeconds)
                                             .Wave("sine 100-3000")
                                             .Effects("vol 0.5")
                                             .Dither(false));
}

std::string RemuxLive(const std::string& ASource, const std::string& APath) {
  const std::string failed = RemuxAudio(ASource, APath, {"matroska", {}, {{"live", "1"}}});
  EXPECT_TRUE(failed.empty()) << "remuxing " << ASource << ": " << failed;
  return APath;
}

// ---- a server on the loopback address ----

int ListenOnLoopback(int ABacklog, int& APort) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  APort = ntohs(address.sin_port);
  ::listen(listener, ABacklog);
  return listener;
}

}  // namespace quorvel::test
