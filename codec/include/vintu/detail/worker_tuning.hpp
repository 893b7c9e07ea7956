// SPDX-License-Identifier: MIT
// The match workers' tuning constants in one place, with each relation between them checked
// where it is stated. Steps are positions of the window's slide; bytes are input bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vintu/detail/constants.hpp"

namespace vintu::detail::tuning {

// The input ring the workers read, shown ahead of the coder's requests.
inline constexpr std::size_t AheadBytes = std::size_t{1} << 14;
// Each worker's ring of matches not yet coded.
inline constexpr std::size_t MatchSlots = std::size_t{1} << 13;
// More share the trees out unevenly (one tree can hold most of the keys, the zero bytes' in a
// binary) while every worker still passes over every byte: on the shared 15-processor machine
// six were no faster than four, for 20-40% more processor time.
inline constexpr unsigned MostWorkers = 4;

// A worker publishes its progress every ChunkSteps steps.
inline constexpr std::uint64_t ChunkSteps = 256;
// The coder publishes its own progress every CodedSteps steps and shows more input every
// FeedSteps steps.
inline constexpr std::uint64_t CodedSteps = MatchSlots / 16;
inline constexpr std::uint64_t FeedSteps = AheadBytes / 8;

// A wait polls this many rounds before it blocks. With the rings four times their first size
// and the wake-up marks a quarter of the slots, 16 to 256 rounds measured the same within the
// machine's noise (24 MiB of text through the tool, 0.70-0.85 s, 2.6-3.3 s of processor time;
// 256 the most processor time); with the small rings every hand-over was a wait, and blocking
// after 64 rounds or fewer made the run slower than the serial loop.
inline constexpr unsigned SpinRounds = 64;
// A worker that blocks is woken once it can run this many steps, and the coder once the worker
// it waits for has run this many past the step it needs (or reached the end of what it has).
inline constexpr std::uint64_t WorkerWakeSteps = MatchSlots / 4;
inline constexpr std::uint64_t CoderWakeSteps = MatchSlots / 4;
// A coder that waits for room in the ring is woken when this much more is free.
inline constexpr std::uint64_t RoomWakeBytes = FeedSteps;

static_assert((AheadBytes & (AheadBytes - 1)) == 0 && (MatchSlots & (MatchSlots - 1)) == 0,
              "the rings are indexed by masks");
static_assert(AheadBytes >= 2 * std::size_t{MaxMatch} + FeedSteps,
              "the ring holds a worker's look-ahead and a feed besides");
static_assert(ChunkSteps <= MatchSlots / 4, "a worker reports well before its slots are full");
static_assert(CodedSteps <= MatchSlots / 4, "the coder frees slots well before they run out");
static_assert(FeedSteps <= AheadBytes / 4, "the coder shows input well before the ring runs dry");
// A blocked worker's mark can always be reached: the coder (at step c, having published
// coded = c) lets it run to c + MatchSlots, so a worker at k <= c + MatchSlots wanting
// k + WorkerWakeSteps - MatchSlots coded steps wants fewer than the coder has.
static_assert(WorkerWakeSteps < MatchSlots, "a blocked worker's mark is below what it may run");
// ... and the ring can hold what it wants: the slowest worker at k holds the ring at k + 59.
static_assert(WorkerWakeSteps + MaxMatch <= AheadBytes, "a blocked worker's input fits the ring");
// The coder's mark for the worker it waits for is within what that worker may run.
static_assert(CoderWakeSteps <= MatchSlots - CodedSteps, "the coder's mark is within the slots");
static_assert(RoomWakeBytes + 2 * MaxMatch <= AheadBytes, "the room the coder wants can be had");

}  // namespace vintu::detail::tuning
