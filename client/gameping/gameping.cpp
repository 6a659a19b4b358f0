/*
 * Publishes a latency into a 16-byte shared section as four 32-bit words, each accessed through
 * atomic_ref so that a reader sees whole words. The first Publish opens the section once, writes
 * the magic word and starts a heartbeat thread. Later calls clamp the value into word 2 and bump
 * the counter in word 1. The heartbeat also bumps the counter on each beat, while a nonzero value
 * is younger than kKeepAlive.
 */
#include "client/gameping/gameping.hpp"

#include <atomic>

#ifdef _WIN32
#include "internal/winapi/section.hpp"
#endif

namespace kyt::gameping {

namespace {

std::atomic_ref<uint32_t> word(View& v, int i) { return std::atomic_ref<uint32_t>(v.Words()[i]); }

#ifdef _WIN32
class SectionView : public View {
 public:
  explicit SectionView(winapi::Section s) : s_(std::move(s)) {}
  uint32_t* Words() override { return static_cast<uint32_t*>(s_.Data()); }

 private:
  winapi::Section s_;
};
#endif

Result<std::unique_ptr<View>> openPlatform() {
#ifdef _WIN32
  auto s = TRY(winapi::Section::Create(L"Local\\KYTPing", 16));
  return std::unique_ptr<View>(std::make_unique<SectionView>(std::move(s)));
#else
  return Fail("只支持 Windows");
#endif
}

}  // namespace

Publisher::Publisher(Opener open, Clock now, std::chrono::milliseconds beat)
    : open_(std::move(open)), clock_(std::move(now)), beat_(beat) {}

// stopping_ is set under the lock so the heartbeat's predicate cannot miss it. The thread is
// joined before the members it reads are destroyed.
Publisher::~Publisher() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (beater_.joinable()) beater_.join();
}

Time Publisher::now() const { return clock_ ? clock_() : Now(); }

Status Publisher::Publish(int64_t ms) {
  std::lock_guard lock(mu_);
  if (!tried_) {
    tried_ = true;
    auto v = open_();
    if (!v) {
      err_ = v.error();
    } else {
      view_ = std::move(*v);
      word(*view_, 0).store(kMagic);
      beater_ = std::thread([this] { heartbeat(); });
    }
  }
  if (!view_) return Fail(*err_);
  // Clamped into 32 bits: -5 stores 0, and 5000000000 stores 4294967295.
  word(*view_, 2).store(ms < 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(ms, UINT32_MAX)));
  word(*view_, 1).fetch_add(1);
  last_ = now();
  return Ok();
}

void Publisher::heartbeat() {
  std::unique_lock lock(mu_);
  while (!stop_cv_.wait_for(lock, beat_, [this] { return stopping_; })) {
    if (view_ && word(*view_, 2).load() != 0 && now() - last_ < kKeepAlive) word(*view_, 1).fetch_add(1);
  }
}

Status Publish(int64_t ms) {
  static Publisher publisher(openPlatform);
  return publisher.Publish(ms);
}

}  // namespace kyt::gameping
