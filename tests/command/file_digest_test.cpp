// SPDX-License-Identifier: BSD-2-Clause
// The digests of files read side by side and hashed in one many-message
// call against the one-message path (the SHA256 class over each file's
// bytes), over a table of sizes in lists of many lengths; and the batches
// of `quarn sha256`'s jobs when a file changes between the look that
// planned its batch and the read: grown past the room of the piece,
// shrunk, turned into a directory, removed. The jobs read a batch only
// once it is handed over, at finish() here, so the test changes the files
// between add() and finish(), with no thread to race.
#include "checksums/file_digest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "checksums/digest_jobs.h"
#include "sha256.h"
#include "support/pieces.h"
#include "support/progress_line.h"
#include "test_support.h"

namespace {

using quarn_test::TempDir;

// Lengths around the block and the padding's edges, a page, and the
// largest file a batch takes.
const size_t kSizes[] = {0, 1, 55, 56, 63, 64, 65, 4096, 65536};

std::string contents(size_t n, unsigned seed) {
  const quarn_test::Bytes bytes = quarn_test::randomBytes(n, seed);
  return std::string(bytes.begin(), bytes.end());
}

// What a file or a failure should give: its errno, or the one-message
// digest of the bytes it holds when it is read.
FileDigest expectedFor(const std::string& path) {
  FileDigest d;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    d.error = errno;
  else if (S_ISDIR(st.st_mode))
    d.error = EISDIR;
  else
    d.digestHex = SHA256()(quarn_test::readFile(path));
  return d;
}

void expectDigests(const std::vector<std::string>& paths,
                   const std::vector<FileDigest>& got) {
  ASSERT_EQ(got.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    const FileDigest want = expectedFor(paths[i]);
    EXPECT_EQ(got[i].error, want.error);
    EXPECT_EQ(got[i].digestHex, want.digestHex);
  }
}

// Lists of every count from one message to past the widest kernel's
// lanes and past a batch, the sizes in turn from a different start each
// time so that messages of unequal lengths share the lanes; the longest
// lists hold more than the piece, so that files meet a room too small
// for them and are hashed on their own, some of them exactly filling it.
TEST(FileDigests, SideBySideGiveTheOneMessageDigests) {
  TempDir dir;
  ProgressLine none("test", ProgressMode::Never);
  for (const size_t count : {1, 2, 8, 15, 16, 17, 33, 64, 65, 130, 300}) {
    SCOPED_TRACE(count);
    std::vector<std::string> paths;
    for (size_t i = 0; i < count; ++i) {
      const size_t size = kSizes[(i + count) % std::size(kSizes)];
      paths.push_back(
          dir.write("c" + std::to_string(count) + "-" + std::to_string(i),
                    contents(size, static_cast<unsigned>(i))));
    }
    expectDigests(paths, digestsOfFiles(paths, none));
  }
}

// Files larger than the room left, or than the whole piece, among small
// ones, and names that fail to open or to read: each gets what digestOf
// gives it, in its place, and the files around it are hashed.
TEST(FileDigests, FilesThatDoNotFitOrFailTakeTheirPlaces) {
  TempDir dir;
  ProgressLine none("test", ProgressMode::Never);
  ASSERT_EQ(mkdir(dir.path("directory").c_str(), 0700), 0);
  std::vector<std::string> paths = {
      dir.write("small", contents(100, 1)),
      dir.path("directory"),
      dir.write("piece and more", contents(3 * kPieceBytes + 5, 2)),
      dir.write("empty", ""),
      dir.path("missing"),
  };
  // Sixteen of 64 KiB fill the piece exactly; the next finds no room.
  for (int i = 0; i < 18; ++i)
    paths.push_back(
        dir.write("full" + std::to_string(i), contents(65536, 10 + i)));
  paths.push_back(dir.write("after", contents(65, 3)));
  paths.push_back(dir.path("directory"));
  expectDigests(paths, digestsOfFiles(paths, none));

  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    std::string hex;
    const FileDigest want = expectedFor(path);
    EXPECT_EQ(digestOf(path, hex, none), want.error);
    if (!want.error) {
      EXPECT_EQ(hex, want.digestHex);
    }
  }
}

// A batch planned from the files' sizes, the files then changed before it
// is read: each is hashed as it is when read, or reported as it fails,
// with one thread and with several.
TEST(FileDigests, ABatchReadsItsFilesAsTheyAreWhenRead) {
  for (const unsigned jobs : {1u, 8u}) {
    SCOPED_TRACE(jobs);
    TempDir dir;
    ProgressLine none("test", ProgressMode::Never);
    const std::vector<std::string> names = {
        "grows past the piece", "grows a little", "shrinks", "empties",
        "becomes a directory",  "goes",           "stays",   "grows too"};
    std::vector<std::string> paths;
    for (size_t i = 0; i < names.size(); ++i)
      paths.push_back(dir.write(names[i], contents(4000 + i, unsigned(i))));

    std::vector<FileDigest> got(names.size());
    {
      DigestJobs digests(jobs, none);
      for (size_t i = 0; i < names.size(); ++i)
        digests.add(paths[i], [&got, i](int error, const std::string& hex) {
          got[i] = {error, hex};
        });
      dir.write("grows past the piece", contents(2 * kPieceBytes + 1, 20));
      dir.write("grows a little", contents(70000, 21));
      dir.write("shrinks", contents(55, 22));
      dir.write("empties", "");
      ASSERT_EQ(unlink(paths[4].c_str()), 0);
      ASSERT_EQ(mkdir(paths[4].c_str(), 0700), 0);
      ASSERT_EQ(unlink(paths[5].c_str()), 0);
      dir.write("grows too", contents(DigestJobs::kBatchBytes, 23));
      digests.finish();
    }
    expectDigests(paths, got);
  }
}

}  // namespace
