// SPDX-License-Identifier: BSD-2-Clause
// The progress line's text from its figures: what shows with a byte total
// and without one, files only when there are several, the rate and the time
// left only once the rate is known, units as the sizes grow; and the last
// of --progress and --no-progress winning.
#include "support/progress_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

TEST(ProgressLineText, ShowsTheFiguresItHas) {
  const struct {
    const char* what;
    ProgressFigures figures;
    const char* text;
  } cases[] = {
      {"nothing known yet",
       {"quarn seal", "", 0, 0, false, 0, 0, 0},
       "quarn seal: 0 B"},
      {"a stream: bytes and rate",
       {"quarn seal", "", 3 * kMiB, 0, false, 0, 0, 2.0 * kMiB},
       "quarn seal: 3.0 MiB, 2.0 MiB/s"},
      {"a sized input: percentage and time left",
       {"quarn open", "", kGiB / 4, kGiB, true, 0, 0, 256.0 * kMiB},
       "quarn open: 256.0 MiB of 1.0 GiB (25%), 256.0 MiB/s, 0:03 left"},
      {"a total but no rate yet",
       {"quarn open", "", 1000, 4000, true, 0, 0, 0},
       "quarn open: 1000 B of 3.9 KiB (25%)"},
      {"several files",
       {"quarn sha256", "", 60 * kMiB, 1000 * kMiB, true, 3, 50, 2.0 * kGiB},
       "quarn sha256: 3 of 50 files, 60.0 MiB of 1000.0 MiB (6%), 2.0 GiB/s, "
       "0:01 left"},
      {"one file is no count",
       {"quarn sha256", "", 5, 10, true, 0, 1, 0},
       "quarn sha256: 5 B of 10 B (50%)"},
      {"a stage and hours left",
       {"quarn seal", "writing the container out", kGiB, 5000 * kGiB, true, 0,
        0, 1.0 * kGiB},
       "quarn seal: writing the container out: 1.0 GiB of 4.9 TiB (0%), "
       "1.0 GiB/s, 1:23:19 left"},
      {"done: no time left",
       {"quarn seal", "", kMiB, kMiB, true, 0, 0, 1.0 * kMiB},
       "quarn seal: 1.0 MiB of 1.0 MiB (100%), 1.0 MiB/s"},
      {"an empty total is all done",
       {"quarn seal", "", 0, 0, true, 0, 0, 0},
       "quarn seal: 0 B of 0 B (100%)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(progressText(c.figures), c.text) << c.what;
}

TEST(ProgressLineText, TheLastOfTheTwoOptionsWins) {
  const auto modeOf = [](std::vector<std::string> options) {
    Arguments arguments;
    for (const std::string& option : options)
      arguments.given.push_back({option, ""});
    return progressModeOf(arguments);
  };
  EXPECT_EQ(modeOf({}), ProgressMode::WhenTerminal);
  EXPECT_EQ(modeOf({"--progress"}), ProgressMode::Always);
  EXPECT_EQ(modeOf({"--no-progress"}), ProgressMode::Never);
  EXPECT_EQ(modeOf({"--progress", "--no-progress"}), ProgressMode::Never);
  EXPECT_EQ(modeOf({"--no-progress", "--progress"}), ProgressMode::Always);
}

}  // namespace
