// SPDX-License-Identifier: BSD-2-Clause
// Batches of seals and opens under one key object (quarn_seal_many_with,
// quarn_open_many_with and quarn::Key's sealMany / openMany) against the
// same items sealed and opened one call at a time: the same bytes written
// everywhere, the same lengths and statuses, refusals, size queries and
// overlapping buffers included, and the batch's own refusals, which read
// and write nothing.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "compressor.h"
#include "quarn_keys.h"
#include "test_support.h"

namespace {

using quarn_test::Bytes;
using quarn_test::randomBytes;

const Bytes kKey = randomBytes(16, 351);
const Bytes kOtherKey = randomBytes(16, 352);
constexpr long kNull = -1;  // an offset that stands for a null pointer
constexpr uint64_t kUnsetLength = 0x5eed;
constexpr int kUnsetStatus = 0x7eed;
constexpr size_t kArenaBytes = 200000;

// One item of a batch as places in one arena: where its input and its
// output start (kNull for a null pointer), its length, its output's
// capacity, and the status its own call gives.
struct Item {
  const char* what;
  long in;
  uint64_t len;
  long out;
  uint64_t capacity;
  int expected;
};

// What a batch or the calls one by one leave: the arena, each item's length
// and status, and what the batch returns (for the calls one by one, the
// first status that is not QUARN_OK).
struct Outcome {
  Bytes arena;
  std::vector<uint64_t> outLens;
  std::vector<int> statuses;
  int returned = QUARN_OK;
};

using OneCall = decltype(&quarn_seal_with);
using ManyCall = decltype(&quarn_seal_many_with);

Byte* at(Bytes& arena, long offset) {
  return offset == kNull ? nullptr : arena.data() + offset;
}

Outcome oneByOne(OneCall one, const quarn_key* key, const Bytes& arena,
                 const std::vector<Item>& items) {
  Outcome o{arena, std::vector<uint64_t>(items.size(), kUnsetLength),
            std::vector<int>(items.size(), kUnsetStatus)};
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& t = items[i];
    o.statuses[i] = one(key, at(o.arena, t.in), t.len, at(o.arena, t.out),
                        t.capacity, &o.outLens[i]);
    if (o.returned == QUARN_OK) o.returned = o.statuses[i];
  }
  return o;
}

Outcome batch(ManyCall many, const quarn_key* key, const Bytes& arena,
              const std::vector<Item>& items) {
  Outcome o{arena, std::vector<uint64_t>(items.size(), kUnsetLength),
            std::vector<int>(items.size(), kUnsetStatus)};
  std::vector<const Byte*> ins;
  std::vector<uint64_t> lens, capacities;
  std::vector<Byte*> outs;
  for (const Item& t : items) {
    ins.push_back(at(o.arena, t.in));
    lens.push_back(t.len);
    outs.push_back(at(o.arena, t.out));
    capacities.push_back(t.capacity);
  }
  o.returned = many(key, items.size(), ins.data(), lens.data(), outs.data(),
                    capacities.data(), o.outLens.data(), o.statuses.data());
  return o;
}

// The first offset where two arenas differ, or -1.
long firstDifference(const Bytes& a, const Bytes& b) {
  const auto d = std::mismatch(a.begin(), a.end(), b.begin());
  return d.first == a.end() ? -1 : d.first - a.begin();
}

void expectSameOutcome(OneCall one, ManyCall many, const quarn_key* key,
                       const Bytes& arena, const std::vector<Item>& items) {
  const Outcome single = oneByOne(one, key, arena, items);
  for (size_t i = 0; i < items.size(); ++i)
    EXPECT_EQ(single.statuses[i], items[i].expected)
        << "item " << i << " (" << items[i].what << ") on its own";
  const Outcome together = batch(many, key, arena, items);
  EXPECT_EQ(together.statuses, single.statuses);
  EXPECT_EQ(together.outLens, single.outLens);
  EXPECT_EQ(together.returned, single.returned);
  EXPECT_EQ(firstDifference(together.arena, single.arena), -1);
}

class KeyBatchesTest : public ::testing::Test {
 protected:
  const quarn::Key key{kKey};
  const quarn::Key otherKey{kOtherKey};
  const Bytes arena = randomBytes(kArenaBytes, 353);
};

// Every kind of item, in the middle of others: empty, short and long
// payloads, exact and roomy outputs, a short output, a size query, null
// pointers, a payload above the limit, buffers in place and overlapping,
// outputs over a later item's payload and over an earlier item's output
// (the later item then reads what the earlier one wrote).
TEST_F(KeyBatchesTest, SealBatchIsTheSealsOneByOne) {
  const std::vector<Item> items = {
      {"empty, null", kNull, 0, 1000, 160, QUARN_OK},
      {"1 byte", 10, 1, 2000, 160, QUARN_OK},
      {"11 bytes", 20, 11, 3000, 160, QUARN_OK},
      {"12 bytes", 40, 12, 4000, 176, QUARN_OK},
      {"13 bytes, roomy output", 60, 13, 5000, 1000, QUARN_OK},
      {"1 KiB", 100, 1024, 6000, 1184, QUARN_OK},
      {"short output", 100, 1024, 8000, 1183, QUARN_BUFFER_TOO_SMALL},
      {"size query", 100, 1024, kNull, 0, QUARN_BUFFER_TOO_SMALL},
      {"null output with a capacity", 100, 1024, kNull, 1184,
       QUARN_NULL_POINTER},
      {"null payload with a length", kNull, 5, 9000, 160, QUARN_NULL_POINTER},
      {"above the limit", 100, QUARN_MAX_PAYLOAD + 1, 9000, UINT64_MAX,
       QUARN_TOO_LARGE},
      {"70000 bytes", 10000, 70000, 90000, 70160, QUARN_OK},
      {"in place", 20000, 500, 20000, 700, QUARN_OK},
      {"output 148 bytes before", 30000, 500, 30000 - 148, 700, QUARN_OK},
      {"output 1 byte after", 30500, 500, 30501, 700, QUARN_OK},
      {"output over the next payload", 40000, 300, 40300, 500, QUARN_OK},
      {"payload an earlier output", 40400, 300, 45000, 500, QUARN_OK},
      {"output over an earlier output", 41000, 300, 6000, 500, QUARN_OK},
  };
  expectSameOutcome(quarn_seal_with, quarn_seal_many_with, key.get(), arena,
                    items);
}

// Containers of several payloads, one under another key, and the same
// refusals; an open in place turns a container into its payload, which the
// next item, opening the same place, then rejects.
TEST_F(KeyBatchesTest, OpenBatchIsTheOpensOneByOne) {
  Bytes containers = arena;
  struct Sealed {
    long at;
    uint64_t payload;
    const quarn::Key* under;
  };
  const Sealed sealed[] = {{0, 0, &key},         {1000, 1, &key},
                           {2000, 100, &key},    {3000, 100, &key},
                           {4000, 100, &key},    {5000, 1024, &key},
                           {10000, 70000, &key}, {90000, 50, &otherKey}};
  for (const Sealed& s : sealed) {
    uint64_t n = 0;
    ASSERT_EQ(s.under->seal(containers.data() + 100000, s.payload,
                            containers.data() + s.at,
                            quarn_sealed_size(s.payload), &n),
              QUARN_OK);
  }
  const std::vector<Item> items = {
      {"empty payload, null output", 0, 160, kNull, 0, QUARN_OK},
      {"1 byte", 1000, 160, 120000, 1, QUARN_OK},
      {"100 bytes, exact output", 2000, 256, 121000, 100, QUARN_OK},
      {"short output", 2000, 256, 122000, 99, QUARN_BUFFER_TOO_SMALL},
      {"size query", 2000, 256, kNull, 0, QUARN_BUFFER_TOO_SMALL},
      {"a length no container has", 2000, 161, 123000, 500, QUARN_REJECTED},
      {"cut by a block", 2000, 240, 123000, 500, QUARN_REJECTED},
      {"another key's", 90000, 208, 123000, 500, QUARN_REJECTED},
      {"null container with a length", kNull, 160, 123000, 10,
       QUARN_NULL_POINTER},
      {"null output with a capacity", 2000, 256, kNull, 5, QUARN_NULL_POINTER},
      {"70000 bytes", 10000, 70160, 130000, 70000, QUARN_OK},
      {"in place", 5000, 1184, 5000, 1184, QUARN_OK},
      {"the payload just opened there", 5000, 1184, 123000, 2000,
       QUARN_REJECTED},
      {"output 1 byte after", 3000, 256, 3001, 300, QUARN_OK},
      {"output 148 bytes before", 4000, 256, 4000 - 148, 300, QUARN_OK},
  };
  expectSameOutcome(quarn_open_with, quarn_open_many_with, key.get(),
                    containers, items);
}

// The batch's own refusals: a null key, or a null array with items, gives
// QUARN_NULL_POINTER before any item is read, and nothing is written; with
// no items the arrays may be null. The out-lengths may always be null.
TEST_F(KeyBatchesTest, RefusedBatchesReadAndWriteNothing) {
  Bytes payload = randomBytes(20, 354);
  Bytes out(200, 0xa5);
  const Byte* ins[] = {payload.data()};
  const uint64_t lens[] = {payload.size()};
  Byte* outs[] = {out.data()};
  const uint64_t capacities[] = {out.size()};
  for (ManyCall many : {quarn_seal_many_with, quarn_open_many_with}) {
    uint64_t outLen = kUnsetLength;
    int status = kUnsetStatus;
    const struct {
      const char* what;
      const quarn_key* key;
      const Byte* const* ins;
      const uint64_t* lens;
      Byte* const* outs;
      const uint64_t* capacities;
      int* statuses;
    } refused[] = {
        {"key", nullptr, ins, lens, outs, capacities, &status},
        {"inputs", key.get(), nullptr, lens, outs, capacities, &status},
        {"lengths", key.get(), ins, nullptr, outs, capacities, &status},
        {"outputs", key.get(), ins, lens, nullptr, capacities, &status},
        {"capacities", key.get(), ins, lens, outs, nullptr, &status},
        {"statuses", key.get(), ins, lens, outs, capacities, nullptr},
    };
    for (const auto& r : refused) {
      SCOPED_TRACE(r.what);
      EXPECT_EQ(many(r.key, 1, r.ins, r.lens, r.outs, r.capacities, &outLen,
                     r.statuses),
                QUARN_NULL_POINTER);
      EXPECT_EQ(outLen, kUnsetLength);
      EXPECT_EQ(status, kUnsetStatus);
      EXPECT_EQ(out, Bytes(200, 0xa5));
    }
    EXPECT_EQ(
        many(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        QUARN_NULL_POINTER);
    EXPECT_EQ(many(key.get(), 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr),
              QUARN_OK);
  }
  // Without out-lengths the items still run, with their statuses.
  int status = kUnsetStatus;
  EXPECT_EQ(quarn_seal_many_with(key.get(), 1, ins, lens, outs, capacities,
                                 nullptr, &status),
            QUARN_OK);
  EXPECT_EQ(status, QUARN_OK);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 176), key.seal(payload));
  Byte* none[] = {nullptr};
  const uint64_t zero[] = {0};
  EXPECT_EQ(quarn_seal_many_with(key.get(), 1, ins, lens, none, zero, nullptr,
                                 &status),
            QUARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(status, QUARN_BUFFER_TOO_SMALL);
}

// The C++ forms take any range of byte ranges and give what the one-item
// forms give.
TEST_F(KeyBatchesTest, CppBatchesOverRangesOfBytes) {
  const std::vector<Bytes> payloads = {randomBytes(0, 1), randomBytes(1, 2),
                                       randomBytes(12, 3), randomBytes(1000, 4),
                                       randomBytes(70000, 5)};
  const auto containers = key.sealMany(payloads);
  ASSERT_EQ(containers.size(), payloads.size());
  for (size_t i = 0; i < payloads.size(); ++i)
    EXPECT_EQ(containers[i], key.seal(payloads[i])) << i;
  EXPECT_EQ(key.openMany(containers), payloads);

  const std::vector<std::string> texts = {"", "pixels", std::string(300, 'q')};
  const auto sealedTexts = key.sealMany(texts);
  for (size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(sealedTexts[i],
              key.seal(Bytes(texts[i].begin(), texts[i].end())));
  const std::array<std::string_view, 2> views = {"abc", "defgh"};
  EXPECT_EQ(key.sealMany(views)[1], key.seal(Bytes{'d', 'e', 'f', 'g', 'h'}));

  EXPECT_TRUE(key.sealMany(std::vector<Bytes>{}).empty());
  EXPECT_TRUE(key.openMany(std::vector<Bytes>{}).empty());
}

// The first refused item throws quarn::BatchError naming it; the others
// do not hide it, and a key that holds nothing throws a plain Error.
TEST_F(KeyBatchesTest, CppBatchNamesTheFirstRefusedItem) {
  std::vector<Bytes> containers =
      key.sealMany(std::vector<Bytes>{randomBytes(5, 6), randomBytes(6, 7),
                                      randomBytes(7, 8), randomBytes(8, 9)});
  containers[2].resize(161);
  containers[3].resize(100);
  try {
    key.openMany(containers);
    ADD_FAILURE() << "no error";
  } catch (const quarn::BatchError& e) {
    EXPECT_EQ(e.status(), QUARN_REJECTED);
    EXPECT_EQ(e.index(), 2u);
    EXPECT_EQ(std::string(e.what()),
              std::string("item 2: ") + quarn_status_string(QUARN_REJECTED));
  }
  // The payload's bytes are never read: its length is refused first.
  const Byte one = 1;
  const std::vector<std::string_view> payloads = {
      "a", std::string_view(reinterpret_cast<const char*>(&one),
                            QUARN_MAX_PAYLOAD + 1)};
  try {
    key.sealMany(payloads);
    ADD_FAILURE() << "no error";
  } catch (const quarn::BatchError& e) {
    EXPECT_EQ(e.status(), QUARN_TOO_LARGE);
    EXPECT_EQ(e.index(), 1u);
  }
  quarn::Key moved(kKey);
  const quarn::Key taker(std::move(moved));
  try {
    moved.sealMany(std::vector<Bytes>{Bytes(3, 1)});
    ADD_FAILURE() << "no error";
  } catch (const quarn::BatchError&) {
    ADD_FAILURE() << "no item was refused";
  } catch (const quarn::Error& e) {
    EXPECT_EQ(e.status(), QUARN_NULL_POINTER);
  }
}

}  // namespace
