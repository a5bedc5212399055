// SPDX-License-Identifier: BSD-2-Clause
// The one table of status texts: every status has the sentence callers get
// from quarn_status_string and the phrase the command puts in its
// messages, and the texts that name a limit name the library's own.
#include "status_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "compressor.h"
#include "keys/library_key.h"
#include "support/library_status.h"
#include "test_support.h"

namespace {

using quarn::detail::statusPhrase;

TEST(StatusTextTest, EveryStatusHasItsOwnPhraseForTheCommand) {
  std::set<std::string> phrases;
  for (const int status : quarn_test::kAllStatuses) {
    SCOPED_TRACE(status);
    const char* phrase = statusPhrase(status);
    ASSERT_NE(phrase, nullptr);
    const std::string text = phrase;
    ASSERT_FALSE(text.empty());
    // It goes after "cannot seal IN: ", within a line.
    EXPECT_TRUE(std::islower(static_cast<unsigned char>(text[0]))) << text;
    EXPECT_NE(text.back(), '.') << text;
    EXPECT_EQ(describeLibraryStatus(status), text);
    phrases.insert(text);
  }
  EXPECT_EQ(phrases.size(), std::size(quarn_test::kAllStatuses));
  for (const int value : {1, -1, -8, -21}) {
    EXPECT_EQ(statusPhrase(value), nullptr) << value;
    EXPECT_EQ(describeLibraryStatus(value),
              "failed with status " + std::to_string(value));
  }
}

TEST(StatusTextTest, LimitsAreTheLibrarysOwnFigures) {
  const std::string payload = std::to_string(QUARN_MAX_PAYLOAD) + " bytes";
  const std::string key =
      std::to_string(quarn::detail::kLibraryKeyBytes) + " bytes";
  const struct {
    int status;
    std::string figure;
  } cases[] = {{QUARN_TOO_LARGE, payload}, {QUARN_BAD_KEY_LENGTH, key}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_NE(std::string(quarn_status_string(c.status)).find(c.figure),
              std::string::npos)
        << quarn_status_string(c.status);
    EXPECT_NE(std::string(statusPhrase(c.status)).find(c.figure),
              std::string::npos)
        << statusPhrase(c.status);
  }
}

}  // namespace
