// The handles of running streams, the same for capture and playback.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "audio/stream.hpp"

using namespace orvi;

// Storing under an id that is already held sets the old handle's stop flag and keeps one entry.
// The test keeps its own copy of the flag's shared pointer because the handle itself is moved into
// the map.
TEST(StreamHandles, StoringOverAHandleStopsTheOldOne) {
  Mutex<RunningStreams> running;
  StreamHandle first;
  auto first_stop = first.stop;
  store_stream(running, "audio_1", std::move(first));
  EXPECT_FALSE(first_stop->load());
  store_stream(running, "audio_1", StreamHandle{});
  EXPECT_TRUE(first_stop->load());
  EXPECT_EQ(running.lock()->size(), 1u);

  // stop_stream_locked works on a map the caller has already locked. It returns true only when it
  // found the id, set that handle's stop flag and removed the entry, so a second call finds
  // nothing, and so does the locking stop_stream.
  auto second_stop = running.lock()->at("audio_1").stop;
  EXPECT_TRUE(stop_stream_locked(*running.lock(), "audio_1"));
  EXPECT_TRUE(second_stop->load());
  EXPECT_FALSE(stop_stream_locked(*running.lock(), "audio_1"));
  EXPECT_FALSE(stop_stream(running, "audio_1"));
  EXPECT_TRUE(running.lock()->empty());
}

// try_store_stream does not wait for the lock. While another thread holds the map, the new handle
// is not stored and its stop flag is set.
TEST(StreamHandles, StoringWithoutWaitingStopsTheNewHandleWhenTheMapIsBusy) {
  Mutex<RunningStreams> running;
  StreamHandle refused;
  auto refused_stop = refused.stop;
  {
    // Held by another thread, as a command handler would.
    std::promise<void> holding, done;
    // The two promises fix the order: the store is tried only once the holder has the lock, and
    // the holder releases it only after the try.
    std::thread holder([&] {
      auto held = running.lock();
      holding.set_value();
      done.get_future().wait();
    });
    holding.get_future().wait();
    try_store_stream(running, "audio_1", std::move(refused));
    done.set_value();
    holder.join();
  }
  EXPECT_TRUE(refused_stop->load());
  EXPECT_TRUE(running.lock()->empty());

  StreamHandle kept;
  auto kept_stop = kept.stop;
  try_store_stream(running, "audio_1", std::move(kept));
  EXPECT_FALSE(kept_stop->load());
  try_store_stream(running, "audio_1", StreamHandle{});
  EXPECT_TRUE(kept_stop->load());  // replaced, and so stopped
  EXPECT_EQ(running.lock()->size(), 1u);
}
