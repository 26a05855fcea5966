#pragma once
// Sound devices for tests on machines without a sound card: an ALSA configuration, written by
// the test, whose PCMs are ALSA's own file plugin over its null plugin. What is played into
// "default" lands byte for byte in a file; what is recorded from it comes from a file (and
// silence after its end). ALSA_CONFIG_PATH points at the configuration while the object lives,
// so the real alsa-lib path runs. The null plugin keeps no time: it runs as fast as it is fed.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace alsatest {

class FileSoundDevices {
 public:
  // played: what "default" plays; input: what "default" records (silence without it).
  // broken: "default" cannot be opened at all (a sound card that is not there).
  explicit FileSoundDevices(const std::filesystem::path& dir, const std::filesystem::path& input = {},
                            bool broken = false)
      : played(dir / "played.raw"), captured(dir / "captured.raw"), config_(dir / "asound.conf") {
    if (const char* old = std::getenv("ALSA_CONFIG_PATH")) previous_ = old;
    std::ofstream out(config_);
    out << "pcm.tap_out {\n  type file\n  slave.pcm { type null }\n  file \"" << played.string()
        << "\"\n  format \"raw\"\n  hint { show on description \"Test output\" }\n}\n";
    out << "pcm.tap_in {\n  type file\n  slave.pcm { type null }\n  file \"" << captured.string() << "\"\n";
    if (!input.empty()) out << "  infile \"" << input.string() << "\"\n";
    out << "  format \"raw\"\n  hint { show on description \"Test input\" }\n}\n";
    if (broken) out << "pcm.!default {\n  type hw\n  card 77\n}\n";
    else out << "pcm.!default {\n  type asym\n  playback.pcm \"tap_out\"\n  capture.pcm \"tap_in\"\n}\n";
    out.close();
    setenv("ALSA_CONFIG_PATH", config_.c_str(), 1);
  }
  ~FileSoundDevices() {
    if (previous_) setenv("ALSA_CONFIG_PATH", previous_->c_str(), 1);
    else unsetenv("ALSA_CONFIG_PATH");
  }
  FileSoundDevices(const FileSoundDevices&) = delete;
  FileSoundDevices& operator=(const FileSoundDevices&) = delete;

  std::filesystem::path played;
  std::filesystem::path captured;

 private:
  std::filesystem::path config_;
  std::optional<std::string> previous_;
};

}  // namespace alsatest
