// SPDX-License-Identifier: BSD-2-Clause
// The command's two-slot hand-off, with its helper on either side, as the
// read-ahead fills on it and the write-behind takes on it: pieces taken in
// order and never refilled while taken; a failure of the filling side
// arriving after the pieces before it; a failure of the taking side
// reaching the filling side even with both slots full; stopping with a
// side waiting. A hand-off that loses a wake-up hangs here. (The suite is
// named for the ThreadSanitizer run, which takes the thread tests.)
#include "support/two_slots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gate.h"

namespace {

constexpr size_t kSlotBytes = 64;
constexpr int kPieces = 2000;

// Piece i: its number in every byte, i % kSlotBytes + 1 bytes long.
size_t pieceBytes(int i) { return static_cast<size_t>(i) % kSlotBytes + 1; }

void fillPiece(unsigned char* buffer, int i) {
  std::memset(buffer, i & 0xff, pieceBytes(i));
}

// Takes the next piece and checks it is piece i, and that it stays so
// while it is held: a slot offered for filling while taken would change.
void takePiece(TwoSlots& slots, int i) {
  const TwoSlots::Piece piece = slots.nextPiece();
  ASSERT_NE(piece.data, nullptr);
  ASSERT_EQ(piece.bytes, pieceBytes(i)) << "piece " << i;
  const std::vector<unsigned char> seen(piece.data, piece.data + piece.bytes);
  for (int spin = 0; spin < 3; ++spin) std::this_thread::yield();
  EXPECT_EQ(std::vector<unsigned char>(piece.data, piece.data + piece.bytes),
            seen)
      << "piece " << i << " changed while it was taken";
  EXPECT_EQ(seen, std::vector<unsigned char>(piece.bytes, i & 0xff))
      << "piece " << i;
  slots.giveBack();
}

void fillPieces(TwoSlots& slots, int count) {
  for (int i = 0; i < count; ++i) {
    unsigned char* buffer = slots.freeSlot();
    ASSERT_NE(buffer, nullptr);
    fillPiece(buffer, i);
    slots.handOver(pieceBytes(i));
  }
}

using quarn_test::Gate;

TEST(TwoSlotsThreadTest, PiecesAreTakenInOrderWithTheHelperOnEitherSide) {
  {
    SCOPED_TRACE("the helper fills");
    TwoSlots slots(kSlotBytes);
    ASSERT_TRUE(slots.startHelper([&] { fillPieces(slots, kPieces); }));
    for (int i = 0; i < kPieces; ++i) takePiece(slots, i);
  }
  {
    SCOPED_TRACE("the helper takes");
    int taken = 0;
    {
      TwoSlots slots(kSlotBytes);
      ASSERT_TRUE(slots.startHelper([&] {
        for (; taken < kPieces; ++taken) takePiece(slots, taken);
      }));
      fillPieces(slots, kPieces);
      slots.waitUntilTaken();
    }
    EXPECT_EQ(taken, kPieces);
  }
}

TEST(TwoSlotsThreadTest, FillingFailureArrivesAfterThePiecesBeforeIt) {
  TwoSlots slots(kSlotBytes);
  ASSERT_TRUE(slots.startHelper([&] {
    fillPieces(slots, 3);
    slots.freeSlot();
    slots.handOver(0, std::make_exception_ptr(std::runtime_error("read")));
  }));
  for (int i = 0; i < 3; ++i) takePiece(slots, i);
  EXPECT_THROW(slots.nextPiece(), std::runtime_error);
}

// The taker fails on the first piece while the second is handed over too:
// the filler, waiting for the first slot, learns of it at once, and the
// second piece is never taken.
TEST(TwoSlotsThreadTest, TakingFailureReachesTheFillerWithBothSlotsFull) {
  Gate bothHandedOver;
  int taken = 0;
  bool caught = false;
  {
    TwoSlots slots(kSlotBytes);
    ASSERT_TRUE(slots.startHelper([&] {
      slots.nextPiece();
      ++taken;
      bothHandedOver.wait();
      slots.fail(std::make_exception_ptr(std::runtime_error("write")));
    }));
    fillPieces(slots, 2);
    bothHandedOver.open();
    try {
      slots.freeSlot();
    } catch (const std::runtime_error& e) {
      caught = true;
      EXPECT_STREQ(e.what(), "write");
    }
    EXPECT_THROW(slots.waitUntilTaken(), std::runtime_error);
  }
  EXPECT_TRUE(caught) << "the filler was given a slot after the failure";
  EXPECT_EQ(taken, 1);
}

// Stopping frees a filler that waits for a slot the caller will never give
// back; a taker still gets what was handed over before it stops.
TEST(TwoSlotsThreadTest, StopEndsAWaitingFillerAndLeavesNothingUntaken) {
  {
    SCOPED_TRACE("the helper fills and waits for a slot");
    Gate bothFilled;
    bool offeredNone = false;
    {
      TwoSlots slots(kSlotBytes);
      ASSERT_TRUE(slots.startHelper([&] {
        fillPieces(slots, 2);
        bothFilled.open();
        offeredNone = slots.freeSlot() == nullptr;
      }));
      bothFilled.wait();
    }
    EXPECT_TRUE(offeredNone);
  }
  for (const int handedOver : {0, 1, 2}) {
    SCOPED_TRACE(std::to_string(handedOver) + " handed over to the helper");
    int taken = 0;
    {
      TwoSlots slots(kSlotBytes);
      ASSERT_TRUE(slots.startHelper([&] {
        for (;; ++taken) {
          const TwoSlots::Piece piece = slots.nextPiece();
          if (!piece.data) return;
          EXPECT_EQ(piece.bytes, pieceBytes(taken));
          slots.giveBack();
        }
      }));
      fillPieces(slots, handedOver);
    }
    EXPECT_EQ(taken, handedOver);
  }
}

}  // namespace
