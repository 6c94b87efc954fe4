// The order in which the stream thread serves its streams: a playing stream
// close to running dry is decoded before new files are opened, and new
// files are opened before streams that are comfortably full are topped up.
// The views are what the thread sees of each stream; `ahead` counts decoded
// chunks not heard yet (about 93 ms each at 44.1 kHz), out of at most
// kStreamQueueBuffers + kStreamRingChunks.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio_sources.h"
#include "audio/sound_streams.h"

namespace {

constexpr StreamJobView kOpen{true, false, 0};
// Nothing to do: ring full, or the sound ended, or not streaming.
StreamJobView idle(uint32_t ahead) { return StreamJobView{false, false, ahead}; }
StreamJobView decodable(uint32_t ahead) { return StreamJobView{false, true, ahead}; }
// A comfortably full stream: its ring's worth queued and a chunk more.
constexpr uint32_t kFull = kStreamRingChunks + 1;

struct PickCase {
  const char* name;
  std::vector<StreamJobView> views;
  int after;
  int expected;
};

TEST(StreamJobOrder, StreamsRunningDryComeFirstThenOpensThenTopUps) {
  static_assert(kFull + 1 < kStreamQueueBuffers + kStreamRingChunks, "the full cases must leave room to decode");
  const PickCase cases[] = {
      {"a nearly empty stream goes before an open listed first", {kOpen, decodable(1)}, -1, 1},
      {"a stream whose seek waits goes before an open", {decodable(0), kOpen}, 0, 0},
      {"an empty stream goes before ten opens",
       {kOpen, kOpen, kOpen, kOpen, kOpen, kOpen, kOpen, kOpen, kOpen, decodable(0)}, 3, 9},
      {"the stream closest to running dry goes first", {decodable(1), decodable(0), decodable(1)}, -1, 1},
      {"nearly empty streams take turns", {decodable(1), decodable(1)}, 0, 1},
      {"nearly empty streams take turns, wrapping", {decodable(1), decodable(1)}, 1, 0},
      {"an open goes before topping up full streams", {decodable(kFull), kOpen, decodable(kFull + 1)}, -1, 1},
      {"opens go in list order", {decodable(kFull), kOpen, kOpen}, 0, 1},
      {"full streams are topped up least ahead first", {decodable(kFull + 1), decodable(kFull), decodable(kFull + 2)},
       -1, 1},
      {"equal full streams take turns", {decodable(kFull), decodable(kFull), decodable(kFull)}, 1, 2},
      {"equal full streams take turns, wrapping", {decodable(kFull), decodable(kFull), decodable(kFull)}, 2, 0},
      {"streams with nothing to decode are passed over, however empty", {idle(0), idle(1), decodable(kFull)}, -1, 2},
      {"nothing to do", {idle(0), idle(kFull)}, 0, -1},
      {"no streams", {}, -1, -1},
  };
  for (const PickCase& c : cases) {
    const int picked = sound_stream_pick_job(c.views.data(), static_cast<int>(c.views.size()), c.after);
    EXPECT_EQ(picked, c.expected) << c.name;
  }
}

}  // namespace
