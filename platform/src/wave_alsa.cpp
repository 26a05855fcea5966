// The wave layer on alsa-lib: one blocking PCM per open device and one thread that moves the
// queued buffers through it a period at a time.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/wave.h"

namespace platform {

namespace {

constexpr const char* kDefaultDevice = "default";
// Latency asked of ALSA: what it buffers between us and the sound card.
constexpr unsigned kLatencyMicroseconds = 500000;
constexpr snd_pcm_uframes_t kFallbackPeriodFrames = 1024;

const char* IoidOf(WaveDirection direction) { return direction == WaveDirection::Output ? "Output" : "Input"; }

std::string AlsaText(int code) { return snd_strerror(code); }

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// alsa-lib prints its own complaints on standard error; ours go into the error texts.
void SilenceAlsaOnce() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(QuietAlsa); });
}

}  // namespace

std::vector<std::string> WaveDevices(WaveDirection direction) {
  SilenceAlsaOnce();
  std::vector<std::string> names{kDefaultDevice};
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) != 0 || hints == nullptr) return names;
  for (void** hint = hints; *hint != nullptr; ++hint) {
    char* name = snd_device_name_get_hint(*hint, "NAME");
    char* ioid = snd_device_name_get_hint(*hint, "IOID");
    // No IOID: the device works both ways.
    const bool fits = ioid == nullptr || std::strcmp(ioid, IoidOf(direction)) == 0;
    if (name != nullptr && fits && std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    std::free(name);
    std::free(ioid);
  }
  snd_device_name_free_hint(hints);
  return names;
}

struct WaveDevice::Impl {
  WaveDirection direction = WaveDirection::Output;
  std::string name;
  Done done;
  snd_pcm_t* pcm = nullptr;
  snd_pcm_uframes_t periodFrames = kFallbackPeriodFrames;
  bool canPause = false;

  struct Pending {
    uint8_t* buffer;
    size_t bytes;
    size_t moved = 0;  // bytes played or recorded so far
  };
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<Pending> queue;
  bool closing = false;
  bool paused = false;
  bool recording = false;
  int resetRequests = 0;  // Reset calls the worker has not served yet
  uint64_t generation = 0;  // counts resets: a buffer queued again after one is a new buffer
  int drainRequests = 0;
  std::string error;
  std::atomic<uint64_t> frames{0};
  std::thread worker;

  ~Impl() {
    if (pcm != nullptr) snd_pcm_close(pcm);
  }

  // The worker: moves buffers through the PCM until closing.
  void Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      if (resetRequests > 0) {
        ServeReset(lock);
        continue;
      }
      if (closing) break;
      if (drainRequests > 0 && queue.empty()) {
        lock.unlock();
        if (direction == WaveDirection::Output) {
          snd_pcm_drain(pcm);
          snd_pcm_prepare(pcm);
        }
        lock.lock();
        drainRequests = 0;
        changed.notify_all();
        continue;
      }
      const bool active = !queue.empty() && !paused && (direction == WaveDirection::Output || recording) &&
                          error.empty();
      if (!active) {
        changed.wait(lock);
        continue;
      }
      Pending& head = queue.front();
      uint8_t* at = head.buffer + head.moved;
      const uint64_t servedGeneration = generation;
      const size_t frameBytes = kWaveBlockAlign;
      const snd_pcm_uframes_t want =
          std::min<snd_pcm_uframes_t>(periodFrames, (head.bytes - head.moved) / frameBytes);
      lock.unlock();
      snd_pcm_sframes_t n = want == 0 ? 0
                            : direction == WaveDirection::Output ? snd_pcm_writei(pcm, at, want)
                                                                 : snd_pcm_readi(pcm, at, want);
      if (n < 0) n = Recover(int(n));
      lock.lock();
      if (n < 0) {
        error = AlsaText(int(n));
        continue;  // the queue is handed back by Reset or Close
      }
      frames.fetch_add(uint64_t(n));
      // A Reset that came meanwhile has already taken the buffer back.
      if (generation != servedGeneration || queue.empty()) continue;
      queue.front().moved += size_t(n) * frameBytes;
      if (queue.front().moved + frameBytes > queue.front().bytes || want == 0) {
        Pending finished = queue.front();
        queue.pop_front();
        lock.unlock();
        done(finished.buffer, finished.moved);
        lock.lock();
      }
    }
    ServeReset(lock);
  }

  // An underrun or overrun starts the stream again; anything else is an error (negative).
  snd_pcm_sframes_t Recover(int code) {
    if (snd_pcm_recover(pcm, code, 1) == 0) return 0;
    return code;
  }

  // Drop what the PCM holds and hand every queued buffer back.
  void ServeReset(std::unique_lock<std::mutex>& lock) {
    std::deque<Pending> dropped;
    dropped.swap(queue);
    recording = false;
    ++generation;
    lock.unlock();
    snd_pcm_drop(pcm);
    snd_pcm_prepare(pcm);
    for (const Pending& p : dropped) done(p.buffer, p.moved);
    lock.lock();
    resetRequests = 0;
    drainRequests = 0;
    changed.notify_all();
  }
};

WaveDevice::WaveDevice(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WaveDevice::~WaveDevice() { Close(); }

std::unique_ptr<WaveDevice> WaveDevice::Open(WaveDirection direction, const std::string& name, Done done,
                                             std::string& error) {
  SilenceAlsaOnce();
  auto impl = std::make_unique<Impl>();
  impl->direction = direction;
  impl->name = name.empty() ? kDefaultDevice : name;
  impl->done = done ? std::move(done) : [](uint8_t*, size_t) {};
  const snd_pcm_stream_t stream = direction == WaveDirection::Output ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
  int rc = snd_pcm_open(&impl->pcm, impl->name.c_str(), stream, 0);
  if (rc < 0) {
    impl->pcm = nullptr;
    error = "cannot open the sound device " + impl->name + ": " + AlsaText(rc);
    return nullptr;
  }
  rc = snd_pcm_set_params(impl->pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, kWaveChannels, kWaveRate,
                          1, kLatencyMicroseconds);
  if (rc < 0) {
    error = "the sound device " + impl->name + " does not take 44,100 Hz 16-bit stereo: " + AlsaText(rc);
    return nullptr;
  }
  snd_pcm_uframes_t bufferFrames = 0, periodFrames = 0;
  if (snd_pcm_get_params(impl->pcm, &bufferFrames, &periodFrames) == 0 && periodFrames > 0)
    impl->periodFrames = periodFrames;
  snd_pcm_hw_params_t* params = nullptr;
  snd_pcm_hw_params_alloca(&params);
  if (snd_pcm_hw_params_current(impl->pcm, params) == 0) impl->canPause = snd_pcm_hw_params_can_pause(params) != 0;
  Impl* raw = impl.get();
  impl->worker = std::thread([raw] { raw->Run(); });
  return std::unique_ptr<WaveDevice>(new WaveDevice(std::move(impl)));
}

bool WaveDevice::Queue(uint8_t* buffer, size_t bytes) {
  if (!impl_ || buffer == nullptr) return false;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->closing || !impl_->error.empty()) return false;
  impl_->queue.push_back({buffer, bytes - bytes % kWaveBlockAlign});
  impl_->changed.notify_all();
  return true;
}

bool WaveDevice::Start() {
  if (!impl_ || impl_->direction != WaveDirection::Input) return false;
  const int rc = snd_pcm_start(impl_->pcm);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (rc < 0 && snd_pcm_state(impl_->pcm) != SND_PCM_STATE_RUNNING) {
    // readi starts a prepared capture stream by itself.
    if (snd_pcm_state(impl_->pcm) != SND_PCM_STATE_PREPARED) return false;
  }
  impl_->recording = true;
  impl_->changed.notify_all();
  return impl_->error.empty();
}

void WaveDevice::Pause() {
  if (!impl_) return;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->paused) return;
  impl_->paused = true;
  if (impl_->canPause && snd_pcm_state(impl_->pcm) == SND_PCM_STATE_RUNNING) snd_pcm_pause(impl_->pcm, 1);
}

void WaveDevice::Restart() {
  if (!impl_) return;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!impl_->paused) return;
  impl_->paused = false;
  if (impl_->canPause && snd_pcm_state(impl_->pcm) == SND_PCM_STATE_PAUSED) snd_pcm_pause(impl_->pcm, 0);
  impl_->changed.notify_all();
}

void WaveDevice::Reset() {
  if (!impl_ || !impl_->worker.joinable()) return;
  std::unique_lock<std::mutex> lock(impl_->mutex);
  if (impl_->paused && impl_->canPause) snd_pcm_pause(impl_->pcm, 0);
  impl_->paused = false;
  ++impl_->resetRequests;
  impl_->changed.notify_all();
  impl_->changed.wait(lock, [this] { return impl_->resetRequests == 0; });
}

void WaveDevice::Drain() {
  if (!impl_ || !impl_->worker.joinable() || impl_->direction != WaveDirection::Output) return;
  std::unique_lock<std::mutex> lock(impl_->mutex);
  if (impl_->paused || !impl_->error.empty()) return;
  ++impl_->drainRequests;
  impl_->changed.notify_all();
  impl_->changed.wait(lock, [this] { return impl_->drainRequests == 0 || !impl_->error.empty(); });
}

void WaveDevice::Close() {
  if (!impl_ || !impl_->worker.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->closing = true;
    impl_->paused = false;
    if (impl_->canPause && snd_pcm_state(impl_->pcm) == SND_PCM_STATE_PAUSED) snd_pcm_pause(impl_->pcm, 0);
    impl_->changed.notify_all();
  }
  impl_->worker.join();
  snd_pcm_close(impl_->pcm);
  impl_->pcm = nullptr;
}

const std::string& WaveDevice::GetName() const { return impl_->name; }

std::string WaveDevice::GetError() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->error;
}

uint64_t WaveDevice::GetFrames() const { return impl_->frames.load(); }

}  // namespace platform
