// vesk test --hash and vesk list --hash, run as built on packed files: the
// digests are those the system's tools give for the files vesk unpack
// restores from them (and for the files they were packed from), in the text
// and the JSON, from files, folders and standard input; none for a file that
// fails.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "bit_writer.hpp"
#include "packed_streams.hpp"
#include "system_digest.hpp"
#include "vesk_helpers.hpp"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

// The digest of a file on disk: the system's tool where there is one, ours
// (checked against the tools and published values in digest_tests) under
// wine.
std::string file_digest(DigestKind kind, const fs::path& path) {
  if (auto hex = system_digest(kind, path)) return *hex;
  Digest digest(kind);
  digest.update(read_file(path));
  return digest.hex();
}

class VeskHash : public testing::Test {
 protected:
  // Made once for the suite, since the system's tools take a process for
  // each digest: the originals, packed by vesk, and one of 7 bytes whose
  // header says 3: its last token runs past the unpacked size, and those
  // bytes are restored (and hashed) too. Each test works on a copy.
  static void SetUpTestSuite() {
    made = std::make_unique<TempDir>();
    const TempDir& dir = *made;
    const std::map<std::string, Bytes> originals = {{"EMPTY.TXT", {}},
                                                    {"ABC.TXT", bytes("abc")},
                                                    {"SMALL.BIN", sample_data(1000, 2)},
                                                    // Large enough for the decoder's writes on a thread of their own.
                                                    {"LARGE.BIN", sample_data(3 << 20, 3)}};
    for (const auto& [name, data] : originals) {
      write_file(dir / name, data);
      const std::string packed = fs::path(name).stem().string() + ".PAK";
      ASSERT_EQ(run_vesk_in(dir, {"pack", "-o", packed, name}).status, 0) << name;
      files.push_back(packed);
    }
    write_file(dir / "OVER.PAK", seven_a_tokens("OVER.BIN", 3).align().finish());
    files.push_back("OVER.PAK");
    // What the user would restore, the reference for every digest.
    std::vector<std::string> unpack = {"unpack", "-d", "out"};
    unpack.insert(unpack.end(), files.begin(), files.end());
    ASSERT_EQ(run_vesk_in(dir, unpack).status, 0);
    for (const auto& [name, data] : originals) {
      for (const DigestKind kind : DIGEST_KINDS) {
        ASSERT_EQ(file_digest(kind, dir.path() / "out" / name), file_digest(kind, dir / name)) << name;
      }
    }
    const std::map<std::string, std::string> restored = {{"EMPTY.PAK", "EMPTY.TXT"},
                                                         {"ABC.PAK", "ABC.TXT"},
                                                         {"SMALL.PAK", "SMALL.BIN"},
                                                         {"LARGE.PAK", "LARGE.BIN"},
                                                         {"OVER.PAK", "OVER.BIN"}};
    ASSERT_EQ(read_file(dir / "out/OVER.BIN").size(), 7u);
    for (const auto& [packed, name] : restored) {
      for (const DigestKind kind : DIGEST_KINDS) digests[packed][kind] = file_digest(kind, dir.path() / "out" / name);
    }
  }
  static void TearDownTestSuite() {
    made.reset();
    files.clear();
    digests.clear();
  }
  void SetUp() override {
    ASSERT_TRUE(made);
    // Entry by entry: copying a folder onto one that exists fails on Windows.
    for (const auto& entry : fs::directory_iterator(made->path()))
      fs::copy(entry.path(), dir.path() / entry.path().filename(), fs::copy_options::recursive);
  }
  static std::string digest_of(const std::string& packed, DigestKind kind) { return digests.at(packed).at(kind); }
  Outcome vesk(std::vector<std::string> args, const std::string& input = {}) {
    return run_vesk_in(dir, std::move(args), {.input = input});
  }
  // The line of out that names file (ends with it, or holds it as JSON).
  static std::string line_of(const std::string& out, const std::string& file) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(file + ":") || line.ends_with("  " + file) ||
          line.find("\"file\": \"" + file + "\"") != std::string::npos)
        return line;
    }
    ADD_FAILURE() << "no line for " << file << " in\n" << out;
    return {};
  }
  static inline std::unique_ptr<TempDir> made;
  static inline std::vector<std::string> files;
  // Of each packed file's restored bytes, by kind.
  static inline std::map<std::string, std::map<DigestKind, std::string>> digests;
  TempDir dir;
};

TEST_F(VeskHash, TestAndListGiveTheDigestsOfTheRestoredBytes) {
  struct Case {
    std::vector<std::string> args;
    // What the line of each file holds, made from its digests.
    std::string (*expected)(const std::map<DigestKind, std::string>& hex);
  };
  const Case cases[] = {
      {{"test", "--hash=md5,sha1,sha256"},
       [](const auto& hex) {
         return ", md5 " + hex.at(DigestKind::md5) + ", sha1 " + hex.at(DigestKind::sha1) + ", sha256 " +
                hex.at(DigestKind::sha256);
       }},
      {{"test", "--json", "--hash=sha256,md5,sha1"},
       [](const auto& hex) {
         return "\"md5\": \"" + hex.at(DigestKind::md5) + "\", \"sha1\": \"" + hex.at(DigestKind::sha1) +
                "\", \"sha256\": \"" + hex.at(DigestKind::sha256) + "\", \"error\": null}";
       }},
      {{"list", "--hash=sha1,sha256,md5"},
       [](const auto& hex) {
         return "  " + hex.at(DigestKind::md5) + "  " + hex.at(DigestKind::sha1) + "  " + hex.at(DigestKind::sha256) +
                "  ";
       }},
      {{"list", "--json", "--hash=md5", "--hash=sha1,sha256"},
       [](const auto& hex) {
         return "\"md5\": \"" + hex.at(DigestKind::md5) + "\", \"sha1\": \"" + hex.at(DigestKind::sha1) +
                "\", \"sha256\": \"" + hex.at(DigestKind::sha256) + "\", \"error\": null}";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), files.begin(), files.end());
    const Outcome run = vesk(args);
    EXPECT_EQ(run.status, 0) << run.err;
    // The last token past the unpacked size is a sign of damage, which test
    // reports beside the digests.
    EXPECT_EQ(run.err, c.args[0] == "test" ? "vesk test: OVER.PAK: decoded, but may be damaged: the last token ends 4 "
                                             "bytes past the unpacked size\n"
                                           : "");
    for (const std::string& file : files) {
      std::map<DigestKind, std::string> hex;
      for (const DigestKind kind : DIGEST_KINDS) hex[kind] = digest_of(file, kind);
      EXPECT_NE(line_of(run.out, file).find(c.expected(hex)), std::string::npos) << file << "\n" << run.out;
    }
  }
}

TEST_F(VeskHash, OnlyTheKindsAskedFor) {
  const std::string sha256 = digest_of("ABC.PAK", DigestKind::sha256);
  const std::string md5 = digest_of("ABC.PAK", DigestKind::md5);
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"test", "--hash", "ABC.PAK"}, "ABC.PAK: OK, 0 bytes after the last token, sha256 " + sha256},
      {{"test", "--hash=md5", "ABC.PAK"}, "ABC.PAK: OK, 0 bytes after the last token, md5 " + md5},
      // Without --hash the line and the JSON are as before, the keys null.
      {{"test", "ABC.PAK"}, "ABC.PAK: OK, 0 bytes after the last token"},
      {{"test", "--json", "ABC.PAK"},
       "\"overshoot\": 0, \"warning\": null, \"md5\": null, \"sha1\": null, \"sha256\": null, \"error\": null}"},
      {{"list", "--json", "--hash", "ABC.PAK"},
       "\"md5\": null, \"sha1\": null, \"sha256\": \"" + sha256 + "\", \"error\": null}"},
      {{"list", "--json", "ABC.PAK"}, "\"md5\": null, \"sha1\": null, \"sha256\": null, \"error\": null}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome run = vesk(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string line = line_of(run.out, "ABC.PAK");
    EXPECT_TRUE(line == c.line || line.ends_with(c.line)) << line;
  }
  // The list's columns, titled, between the name and the file.
  const Outcome list = vesk({"list", "--hash=md5,sha256", "ABC.PAK"});
  EXPECT_TRUE(list.out.starts_with("Unpacked  Packed   Ratio  Date        Time   Name     MD5" +
                                   std::string(32 - 3 + 2, ' ') + "SHA-256" + std::string(64 - 7 + 2, ' ') + "File\n"))
      << list.out;
  EXPECT_NE(line_of(list.out, "ABC.PAK").find("  ABC.TXT  " + md5 + "  " + sha256 + "  ABC.PAK"), std::string::npos);
}

// A file that does not decode has no digest: test says why on its line,
// list on standard error; the others are hashed all the same.
TEST_F(VeskHash, DamagedFileHasNoDigest) {
  const Bytes whole = read_file(dir / "SMALL.PAK");
  write_file(dir / "CUT.PAK", prefix(whole, static_cast<std::int64_t>(whole.size()) - 40));
  const std::string sha256 = digest_of("ABC.PAK", DigestKind::sha256);
  const Outcome test = vesk({"test", "--hash", "CUT.PAK", "ABC.PAK"});
  EXPECT_EQ(test.status, 1);
  EXPECT_EQ(test.out,
            "CUT.PAK: FAILED: Read Past end of Read Buffer\nABC.PAK: OK, 0 bytes after the last token, sha256 " +
                sha256 + "\n");
  const Outcome json = vesk({"test", "--json", "--hash=md5,sha1,sha256", "CUT.PAK"});
  EXPECT_EQ(json.status, 1);
  EXPECT_NE(
      json.out.find(
          "\"ok\": false, \"trailing-bytes\": null, \"overshoot\": null, \"warning\": null, \"md5\": null, \"sha1\": "
          "null, \"sha256\": null, \"error\": \"Read Past end of Read Buffer\"}"),
      std::string::npos)
      << json.out;
  const Outcome list = vesk({"list", "--hash", "CUT.PAK", "ABC.PAK"});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.err, "vesk list: CUT.PAK: Read Past end of Read Buffer\n");
  EXPECT_EQ(list.out.find("CUT.PAK"), std::string::npos) << list.out;
  EXPECT_NE(line_of(list.out, "ABC.PAK").find(sha256), std::string::npos);
  const Outcome list_json = vesk({"list", "--json", "--hash", "CUT.PAK"});
  EXPECT_EQ(list_json.status, 1);
  EXPECT_NE(list_json.out.find("\"sha256\": null, \"error\": \"Read Past end of Read Buffer\"}"), std::string::npos)
      << list_json.out;
  // Without --hash, list reads only the head, so the cut file lists.
  EXPECT_EQ(vesk({"list", "CUT.PAK"}).status, 0);
}

TEST_F(VeskHash, FromStandardInputAndFolders) {
  const std::string large = digest_of("LARGE.PAK", DigestKind::sha256);
  const Bytes packed = read_file(dir / "LARGE.PAK");
  const Outcome test = vesk({"test", "--hash"}, text(packed));
  EXPECT_EQ(test.status, 0) << test.err;
  EXPECT_EQ(test.out, "-: OK, 0 bytes after the last token, sha256 " + large + "\n");
  const Outcome list = vesk({"list", "--json", "--hash", "-"}, text(packed));
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(line_of(list.out, "-").find("\"sha256\": \"" + large + "\""), std::string::npos) << list.out;
  // Each packed file the walk finds, hashed; the restored files are not.
  const Outcome walk = vesk({"list", "-r", "--hash", "."});
  EXPECT_EQ(walk.status, 0) << walk.err;
  for (const std::string& file : files) {
    EXPECT_NE(line_of(walk.out, native("./" + file)).find(digest_of(file, DigestKind::sha256)), std::string::npos)
        << file;
  }
  EXPECT_NE(walk.out.find("5 files"), std::string::npos) << walk.out;
}

TEST_F(VeskHash, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"test", "--hash=sha3", "ABC.PAK"}, "vesk test: unknown hash 'sha3'; the hashes are md5, sha1 and sha256\n"},
      {{"list", "--hash=md5,", "ABC.PAK"}, "vesk list: unknown hash ''; the hashes are md5, sha1 and sha256\n"},
      {{"test", "--hash=SHA256", "ABC.PAK"}, "vesk test: unknown hash 'SHA256'; the hashes are md5, sha1 and sha256\n"},
      {{"test", "--hash=", "ABC.PAK"}, "vesk test: option '--hash' needs a value after '='\n"},
      // The list is never the next word: that is a FILE.
      {{"list", "--hash", "md5"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome run = vesk(c.args);
    if (c.err.empty()) {
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find("vesk list: md5: "), std::string::npos) << run.err;
      continue;
    }
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
  }
}

}  // namespace
}  // namespace vesk::test
