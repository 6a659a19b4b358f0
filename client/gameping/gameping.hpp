#pragma once
// Publishing the current latency for the key plug-in inside the game: a 16-byte shared section
// "Local\KYTPing" of four little-endian words — magic "KYTP", a counter that moves with every
// publication and heartbeat, the latency in ms (0: none), and a reserved zero.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/base/clock.hpp"
#include "internal/base/error.hpp"

namespace kyt::gameping {

inline constexpr uint32_t kMagic = 0x5054594B;  // "KYTP" in memory order
// The heartbeat keeps a value alive this long after its last publication.
inline constexpr std::chrono::seconds kKeepAlive{45};

// The mapped section: four 32-bit words shared with another process.
class View {
 public:
  virtual ~View() = default;
  virtual uint32_t* Words() = 0;
};
using Opener = std::function<Result<std::unique_ptr<View>>()>;

// Thread safety: Publish may be called from any thread; the heartbeat runs on a thread of its own.
class Publisher {
 public:
  // `open` creates the section on the first Publish; the heartbeat ticks every `beat`.
  explicit Publisher(Opener open, Clock now = {}, std::chrono::milliseconds beat = std::chrono::seconds(2));
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Stores the latency (negative as 0) and moves the counter. Fails with the error of the one
  // attempt to create the section, every time, when that failed.
  Status Publish(int64_t ms);

 private:
  void heartbeat();
  Time now() const;

  Opener open_;
  Clock clock_;
  std::chrono::milliseconds beat_;
  std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  bool tried_ = false;
  std::optional<Error> err_;
  std::unique_ptr<View> view_;
  Time last_{};
  std::thread beater_;
};

// The process-wide publisher of the section "Local\KYTPing"; on other systems than Windows it
// fails with "只支持 Windows".
Status Publish(int64_t ms);

}  // namespace kyt::gameping
