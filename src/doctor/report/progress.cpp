#include "doctor/report/progress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "doctor/read/progress.h"
#include "doctor/report/messages.h"
#include "platform/text.h"

namespace doctor {

namespace {

using Clock = std::chrono::steady_clock;

// The line: the work under way, drawn by a thread of its own ten times a
// second at most, so that the work itself only counts.
class Line : public ProgressSink {
 public:
  explicit Line(int delay_ms) : delay_(delay_ms), drawer_([this] { Draw(); }) {}
  ~Line() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    drawer_.join();
  }
  void Begin(ProgressWork* w) override {
    const std::string what = Say(w->what);
    std::lock_guard<std::mutex> lock(mutex_);
    if (works_.empty()) since_ = Clock::now();
    works_.push_back(w);
    // The burst's line names each of its works once.
    if (!what.empty() && std::find(names_.begin(), names_.end(), what) == names_.end()) {
      names_.push_back(what);
      what_ = what_.empty() ? what : Say(Msg::kPgBoth, {what_, what});
    }
    // No delay: shown from the start, however short the work.
    if (delay_ <= 0 && !shown_) {
      shown_ = true;
      drawn_ = Clock::now();
      Write(Text(false));
    }
  }
  void End(ProgressWork* w) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < works_.size(); i++) {
      if (works_[i] == w) works_.erase(works_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // Work that ended while other work goes on stays counted, as done.
    ended_ += w->total;
    if (!works_.empty()) return;
    const std::string last = shown_ ? Text(true) : std::string();
    ended_ = 0;
    what_.clear();
    names_.clear();
    if (!shown_) return;
    // The whole burst's line, complete, stays; the next starts anew.
    Write(Say(Msg::kPgDone, {last}) + "\n");
    shown_ = false;
    width_ = 0;
  }

 private:
  // What, how far, of how much: all the work of this burst.
  std::string Text(bool complete) {
    std::uint64_t done = ended_, total = ended_;
    for (const ProgressWork* w : works_) {
      done += std::min(w->done.load(std::memory_order_relaxed), w->total);
      total += w->total;
    }
    if (complete) done = total;
    const std::uint64_t percent = total == 0 ? 100 : done * 100 / total;
    // In MB, or in KB below 10 MB.
    const unsigned shift = total >= (10u << 20) ? 20 : 10;
    const auto size = [shift](std::uint64_t n) { return std::to_string((n + (1u << (shift - 1))) >> shift); };
    return Say(Msg::kPgLine, {what_, std::to_string(percent), size(done), size(total), shift == 20 ? "MB" : "KB"});
  }
  void Write(const std::string& text) {
    const std::string pad = width_ > text.size() ? std::string(width_ - text.size(), ' ') : std::string();
    platform::WriteForReading(stderr, "\r" + text + pad);
    std::fflush(stderr);
    width_ = text.size();
  }
  void Draw() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      // Ten times a second at most.
      wake_.wait_for(lock, std::chrono::milliseconds(100));
      if (stop_ || works_.empty()) continue;
      if (shown_ && Clock::now() - drawn_ < std::chrono::milliseconds(100)) continue;
      drawn_ = Clock::now();
      if (!shown_ && Clock::now() - since_ < std::chrono::milliseconds(delay_)) continue;
      shown_ = true;
      Write(Text(false));
    }
  }

  const int delay_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<ProgressWork*> works_;
  Clock::time_point since_, drawn_;
  bool stop_ = false, shown_ = false;
  size_t width_ = 0;
  std::uint64_t ended_ = 0;  // the bytes of the work of this burst that ended
  std::string what_;
  std::vector<std::string> names_;
  std::thread drawer_;
};

}  // namespace

void ShowProgress(int delay_ms) {
  if (!platform::IsTerminal(stderr)) return;
  static Line line(delay_ms);
  InstallProgress(&line);
}

}  // namespace doctor
