// A bounded fuzz test of the readers that take files from games: images
// (stb_image behind the size check), JSON (cJSON) and XML (expat behind the
// event layer). Real files are mutated (bytes flipped, set to edge values,
// cut, repeated, big numbers written over headers) and read through the game
// file system; run under the sanitizer build it shows memory errors. Every
// file that is refused must be logged once with its path. Bounded by a
// number of mutations per seed file and a time budget, so it fits the suite
// on a loaded machine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>
#include <mruby.h>
#include <stb_image_write.h>

#include "core/log.h"
#include "core/file_reports.h"
#include "core/image_reader.h"
#include "support/fuzz_rng.h"
#include "support/image_fixtures.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMutationsPerSeed = 40;
constexpr double kBudgetSeconds = 60;

std::string mutate(std::string bytes, Rng* rng) {
  int operations = 1 + static_cast<int>(rng->below(6));
  for (int i = 0; i < operations && !bytes.empty(); i++) {
    size_t at = rng->below(bytes.size());
    switch (rng->below(6)) {
      case 0:
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << rng->below(8)));
        break;
      case 1: {
        static const unsigned char kEdges[] = {0x00, 0xFF, 0x7F, 0x80, '<', '"', '{', '['};
        bytes[at] = static_cast<char>(kEdges[rng->below(sizeof kEdges)]);
        break;
      }
      case 2:
        bytes.resize(at);
        break;
      case 3: {
        size_t length = rng->below(64);
        if (at + length > bytes.size()) length = bytes.size() - at;
        bytes.insert(at, bytes.substr(at, length));
        break;
      }
      case 4: {
        // A big number over what may be a size field of a header.
        static const uint32_t kBig[] = {0x7FFFFFFF, 0xFFFFFFFF, 0x00010000, 0x40000000};
        uint32_t v = kBig[rng->below(4)];
        for (int k = 0; k < 4 && at + k < bytes.size(); k++) {
          bytes[at + k] = static_cast<char>(v >> (24 - 8 * k));
        }
        break;
      }
      default:
        bytes.insert(at, 1, static_cast<char>(rng->next()));
        break;
    }
  }
  return bytes;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string repository() {
  std::string here = __FILE__;
  return here.substr(0, here.rfind("/tests/"));
}

// Up to `limit` files below `folder` with the extension, smaller than
// `max_bytes`, in a stable order.
std::vector<std::string> files_below(const std::string& folder, const std::string& extension,
                                     size_t limit, uintmax_t max_bytes) {
  std::vector<std::string> found;
  std::error_code error;
  if (!fs::exists(folder, error)) return found;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (!it->is_regular_file(error) || it->path().extension() != extension) continue;
    if (it->file_size(error) > max_bytes) continue;
    found.push_back(it->path().string());
  }
  std::sort(found.begin(), found.end());
  if (found.size() > limit) found.resize(limit);
  return found;
}

void append_to(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<char*>(data), size);
}

// Image seeds: the repository's own PNGs, and small images in every format
// the decoder reads that can be written here (8- and 16-bit PNG, BMP, TGA,
// JPEG).
std::vector<std::string> image_seeds() {
  std::vector<std::string> seeds;
  for (const std::string& path : files_below(repository() + "/mygame/sprites", ".png", 4, 200000)) {
    seeds.push_back(file_bytes(path));
  }
  seeds.push_back(file_bytes(repository() + "/kiln/console-logo.png"));
  std::vector<uint8_t> rgba(19 * 11 * 4);
  for (size_t i = 0; i < rgba.size(); i++) rgba[i] = static_cast<uint8_t>(i * 37);
  seeds.push_back(encode_png8(19, 11, rgba));
  std::vector<uint16_t> deep(5 * 3 * 4);
  for (size_t i = 0; i < deep.size(); i++) deep[i] = static_cast<uint16_t>(i * 4099);
  seeds.push_back(encode_png16(5, 3, deep));
  std::string bmp, tga, jpg;
  stbi_write_bmp_to_func(append_to, &bmp, 19, 11, 4, rgba.data());
  stbi_write_tga_to_func(append_to, &tga, 19, 11, 4, rgba.data());
  stbi_write_jpg_to_func(append_to, &jpg, 19, 11, 4, rgba.data(), 80);
  seeds.push_back(bmp);
  seeds.push_back(tga);
  seeds.push_back(jpg);
  return seeds;
}

class ReaderFuzzTest : public InterpreterTest {
 protected:
  void SetUp() override {
    InterpreterTest::SetUp();
    ASSERT_TRUE(log_init());
    file_reports_clear();
    take_log_messages();
    started_ = std::chrono::steady_clock::now();
  }
  bool out_of_time() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count() >
           kBudgetSeconds;
  }
  std::chrono::steady_clock::time_point started_;
};

}  // namespace

TEST_F(ReaderFuzzTest, MutatedImagesDecodeOrAreRefusedWithOneLogLine) {
  const std::vector<std::string> seeds = image_seeds();
  ASSERT_GE(seeds.size(), 6u);
  Rng rng{0x9E3779B97F4A7C15ull};
  int tried = 0;
  int refused = 0;
  for (size_t s = 0; s < seeds.size() && !out_of_time(); s++) {
    ASSERT_FALSE(seeds[s].empty()) << s;
    for (int m = 0; m < kMutationsPerSeed && !out_of_time(); m++) {
      const std::string path = "fuzz/image " + std::to_string(s) + "-" + std::to_string(m) + ".img";
      game_dir_.write(path, mutate(seeds[s], &rng));
      int w = -1;
      int h = -1;
      uint8_t* pixels = read_image_rgba(path.c_str(), &w, &h);
      const std::vector<std::string> logged = take_log_messages();
      tried++;
      if (pixels == nullptr) {
        refused++;
        EXPECT_EQ(w, 0);
        EXPECT_EQ(logged.size(), 1u) << path;
        EXPECT_TRUE(log_contains(logged, "image '" + path + "'")) << path;
      } else {
        EXPECT_TRUE(w > 0 && h > 0 && image_size_allowed(w, h)) << path;
        // Every decoded byte is readable.
        unsigned sum = 0;
        for (size_t i = 0; i < static_cast<size_t>(w) * h * 4; i++) sum += pixels[i];
        (void)sum;
        EXPECT_TRUE(logged.empty()) << path;
        SDL_free(pixels);
      }
    }
  }
  std::printf("images: %d mutations, %d refused\n", tried, refused);
  EXPECT_GT(tried, 0);
}

TEST_F(ReaderFuzzTest, MutatedJsonAndXmlFilesParseOrGiveNilWithOneLogLine) {
  struct Seed {
    std::string bytes;
    bool xml;
  };
  std::vector<Seed> seeds;
  const std::string shared = repository() + "/../shared/testdata";
  for (const std::string& path : files_below(shared + "/json", ".json", 12, 20000)) {
    seeds.push_back({file_bytes(path), false});
  }
  for (const std::string& path : files_below("/usr/share/cmake-3.25/Templates", ".json", 3, 100000)) {
    seeds.push_back({file_bytes(path), false});
  }
  for (const std::string& path : files_below(shared + "/xml", ".xml", 12, 20000)) {
    seeds.push_back({file_bytes(path), true});
  }
  for (const std::string& path : files_below("/usr/share/cmake-3.25/Templates", ".xml", 3, 100000)) {
    seeds.push_back({file_bytes(path), true});
  }
  // Always present: documents written here.
  seeds.push_back({R"({"name": "level 1", "size": [4, 8], "tiles": [{"x": 1, "y": 2.5, "solid": true}, null],)"
                   R"( "text": "caf\u00e9 \"quoted\"", "big": 1e300})",
                   false});
  seeds.push_back({"<?xml version='1.0'?><!DOCTYPE m [<!ENTITY e 'x'>]><map w=\"2\" w='3'><row a='1'>1 &e; "
                   "2</row><![CDATA[<raw>]]><?pi data?><!-- c --><empty/></map>",
                   true});
  Rng rng{0xD1B54A32D192ED03ull};
  int tried = 0;
  int refused = 0;
  for (size_t s = 0; s < seeds.size() && !out_of_time(); s++) {
    for (int m = 0; m < kMutationsPerSeed && !out_of_time(); m++) {
      const bool xml = seeds[s].xml;
      const std::string path = "fuzz/data " + std::to_string(s) + "-" + std::to_string(m) + (xml ? ".xml" : ".json");
      const std::string mutated = mutate(seeds[s].bytes, &rng);
      game_dir_.write(path, mutated);
      const std::string call = xml ? "FFI::Misc.new.parse_xml_file('" + path + "', true).nil?"
                                   : "FFI::Misc.new.parse_json_file('" + path + "').nil?";
      const bool gave_nil = mrb_test(eval(call));
      const std::vector<std::string> logged = take_log_messages();
      tried++;
      if (gave_nil) refused++;
      if (!gave_nil) {
        EXPECT_TRUE(logged.empty()) << path << ::testing::PrintToString(logged);
      } else if (!xml && mutated.find_first_not_of(" \t\r\n") != std::string::npos &&
                 mutated.compare(mutated.find_first_not_of(" \t\r\n"), 4, "null") == 0) {
        // JSON's own null also gives nil, and is no failure.
        EXPECT_TRUE(logged.empty()) << path;
      } else {
        EXPECT_EQ(logged.size(), 1u) << path << ::testing::PrintToString(logged);
        EXPECT_TRUE(log_contains(logged, "'" + path + "'")) << path;
      }
    }
  }
  std::printf("data files: %d mutations, %d gave nil\n", tried, refused);
  EXPECT_GT(tried, 0);
}
