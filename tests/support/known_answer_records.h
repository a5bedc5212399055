// SPDX-License-Identifier: BSD-2-Clause
// The known-answer files of tests/data (data/README.md): records of
// "NAME = value" lines, read by name.
#ifndef QUARN_TESTS_KNOWN_ANSWER_RECORDS_H
#define QUARN_TESTS_KNOWN_ANSWER_RECORDS_H

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "keys/hex.h"

namespace quarn_test {

// One group of "NAME = hex" lines, and where it starts in its file.
struct Record {
  std::string where;
  std::map<std::string, std::string> fields;

  bool has(const std::string& name) const { return fields.count(name) > 0; }

  std::vector<unsigned char> bytes(const std::string& name) const {
    const auto it = fields.find(name);
    if (it == fields.end()) {
      ADD_FAILURE() << where << ": no " << name;
      return {};
    }
    const std::string& hex = it->second;
    std::vector<unsigned char> out(hex.size() / 2);
    EXPECT_TRUE(quarn::detail::parseHexBytes(hex.data(), hex.size(), out.data(),
                                             out.size()))
        << where << ": " << name << " is not hex";
    return out;
  }
};

// The records of a file: '#' lines are comments, blank lines end a record.
inline std::vector<Record> readRecords(const std::string& file) {
  const std::string path = std::string(QUARN_TEST_DATA_DIR) + "/" + file;
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::vector<Record> records;
  bool inRecord = false;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty()) {
      inRecord = false;
      continue;
    }
    if (line[0] == '#') continue;
    const size_t eq = line.find(" = ");
    if (eq == std::string::npos) {
      ADD_FAILURE() << file << ":" << number << ": not NAME = VALUE";
      continue;
    }
    if (!inRecord) records.push_back({file + ":" + std::to_string(number), {}});
    inRecord = true;
    records.back().fields[line.substr(0, eq)] = line.substr(eq + 3);
  }
  EXPECT_FALSE(records.empty()) << path << " holds no records";
  return records;
}

}  // namespace quarn_test

#endif  // QUARN_TESTS_KNOWN_ANSWER_RECORDS_H
