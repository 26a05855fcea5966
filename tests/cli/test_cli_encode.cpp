// torvik-cli encode IN.wav OUT.mp3: the file form of the track encoder from the command line.
#include <gtest/gtest.h>

#include <filesystem>

#include "../encoder/signals.h"
#include "test_support.h"

using testsupport::ShellQuote;

TEST(CliEncode, WaveToMp3WithProgress) {
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir / "in.wav", signals::Wave(signals::Bytes(signals::Sine(44100 * 2, 440, 0.5))));
  auto result = testsupport::Run(std::string(TORVIK_CLI) + " encode " + ShellQuote((dir / "in.wav").string()) + " " +
                    ShellQuote((dir / "out.mp3").string()));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.err.find("encoding: done"), std::string::npos) << result.err;
  auto mp3 = testsupport::ReadFileBytes(dir / "out.mp3");
  ASSERT_GT(mp3.size(), 4u);
  EXPECT_EQ(mp3[0], 0xFF);
  EXPECT_EQ(mp3[1], 0xFB);
  // 2 s = 150 sectors: 153 granules and two for the delay, 78 frames averaging 417.96 bytes.
  EXPECT_EQ(mp3.size(), 78u * 417u + 78u * 42300u / 44100u);
  auto check = testsupport::Run("mp3val " + ShellQuote((dir / "out.mp3").string()));
  EXPECT_NE(check.out.find("78 MPEG frames"), std::string::npos) << check.out;
}

TEST(CliEncode, RefusesWhatIsNotCdAudio) {
  testsupport::TempDir dir;
  signals::WaveLayout mono;
  mono.channels = 1;
  testsupport::WriteFileBytes(dir / "mono.wav", signals::Wave(signals::Bytes(signals::Sine(44100, 440, 0.5, 44100, 1)), mono));
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {ShellQuote((dir / "mono.wav").string()) + " " + ShellQuote((dir / "out.mp3").string()), "not CD audio"},
      {ShellQuote((dir / "missing.wav").string()) + " " + ShellQuote((dir / "out.mp3").string()), "cannot open"},
      {ShellQuote((dir / "mono.wav").string()), "usage"},
  };
  for (const auto& c : cases) {
    auto result = testsupport::Run(std::string(TORVIK_CLI) + " encode " + c.args);
    EXPECT_EQ(result.exitCode, 1) << c.args;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "out.mp3"));
}

// An existing target is left alone unless --overwrite is given; then it is replaced whole.
TEST(CliEncode, ExistingTargetOnlyWithOverwrite) {
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir / "in.wav", signals::Wave(signals::Bytes(signals::Sine(44100, 440, 0.5))));
  testsupport::WriteFileBytes(dir / "out.mp3", {'o', 'l', 'd'});
  const std::string args = ShellQuote((dir / "in.wav").string()) + " " + ShellQuote((dir / "out.mp3").string());
  auto r = testsupport::Run(std::string(TORVIK_CLI) + " encode " + args);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("exists; not replaced (use --overwrite)"), std::string::npos) << r.err;
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "out.mp3"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  r = testsupport::Run(std::string(TORVIK_CLI) + " encode " + args + " --overwrite");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto mp3 = testsupport::ReadFileBytes(dir / "out.mp3");
  ASSERT_GT(mp3.size(), 4u);
  EXPECT_EQ(mp3[0], 0xFF);
}
