// The vesk command line run in-process on files in a temporary folder.
#include <gtest/gtest.h>

#include "bit_writer.hpp"
#include "decode.hpp"
#include "memory_io.hpp"
#include "packed_streams.hpp"
#include "paths.hpp"
#include "vesk_helpers.hpp"

namespace vesk::test {
namespace {

// Decodes packed bytes wholly in memory through decode_packed, without the command line, so a test
// can check what `vesk pack` wrote without relying on `vesk cat` or `vesk unpack`. The stored name
// comes from the decoded head and is handed back when the caller passes a pointer; null skips it.
Bytes restore(const Bytes& packed, std::string* name = nullptr) {
  MemoryReader reader(packed);
  MemoryWriter writer;
  const DecodeResult result = decode_packed(reader, writer);
  if (name != nullptr) *name = result.head.stored_name;
  return writer.bytes;
}

// Base of the tests that need real files. GoogleTest builds a new fixture object for each test, so
// each one starts with its own TempDir and may assert on the complete folder listing.
class VeskCli : public testing::Test {
 protected:
  // A file of the given content in the temporary folder; returns its path.
  std::string make(std::string_view name, const Bytes& content) {
    // `dir / name` yields a std::string, not a filesystem path. That is why expressions such as
    // `"-o" + dir / "b.pak"` work below: `/` binds tighter than `+`, so the path is joined first
    // and then glued to the option.
    const std::string path = dir / name;
    write_file(path, content);
    return path;
  }
  TempDir dir;
};

// Table of calls that must fail. Status 2 stands for a wrong command line, status 1 for a file
// that could not be handled. The test creates no file, so the rows with status 2 that name "a"
// expect the argument error to be reported, not a missing file.
TEST(VeskCommandLine, Errors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of the message
  };
  // Digits in a cluster are read as one number: "-f19" is level '19' and is refused, not level 1
  // followed by 9. A good "-9" does not excuse a later "-00". With two FILEs and the name "A/B",
  // the complaint about the number of files comes before the one about the name. The name with a
  // NUL byte is built with an explicit length of 3, because a plain literal would end at the NUL
  // and leave just "A".
  const Case cases[] = {
      {{}, 2, "Usage: vesk COMMAND"},
      {{"frob"}, 2, "vesk: unknown command 'frob'"},
      {{"--frob"}, 2, "vesk: unknown option '--frob'"},
      {{"help", "frob"}, 2, "unknown command 'frob'"},
      {{"help", "pack", "x"}, 2, "vesk help: unexpected argument 'x'"},
      {{"pack"}, 2, "vesk pack: missing FILE"},
      {{"pack", "--bogus", "a"}, 2, "unknown option '--bogus'"},
      {{"pack", "-x", "a"}, 2, "unknown option '-x'"},
      {{"pack", "-f0", "a"}, 2, "invalid level '0'"},
      {{"pack", "--level=10", "a"}, 2, "invalid level '10'"},
      {{"pack", "-10", "a"}, 2, "invalid level '10'"},
      {{"pack", "-f19", "a"}, 2, "invalid level '19'"},
      {{"pack", "-9", "-00", "a"}, 2, "invalid level '00'"},
      {{"pack", "--level", "x", "a"}, 2, "invalid level 'x'"},
      {{"pack", "-T0", "a"}, 2, "invalid thread count '0'; it is 1 to 1024"},
      {{"pack", "--threads=1025", "a"}, 2, "invalid thread count '1025'"},
      {{"pack", "--threads", "-2", "a"}, 2, "invalid thread count '-2'"},
      {{"pack", "-T", "2x", "a"}, 2, "invalid thread count '2x'"},
      {{"pack", "-T", "00001", "a"}, 2, "invalid thread count '00001'; it is 1 to 1024"},
      {{"unpack", "-j0", "a"}, 2, "vesk unpack: invalid job count '0' (1 to 1024)"},
      {{"unpack", "--jobs=1025", "a"}, 2, "invalid job count '1025' (1 to 1024)"},
      {{"unpack", "-j", "+4", "a"}, 2, "invalid job count '+4'"},
      {{"unpack", "a", "-j", ""}, 2, "invalid job count ''"},
      {{"unpack", "-O", "720", "a"},
       2,
       "vesk unpack: invalid code page '720' (one of 437, 737, 775, 850, 852, 855, 857, 860, 861, 862, 863, 864, 865, "
       "866, 869)"},
      {{"list", "--codepage=utf-8", "a"}, 2, "vesk list: invalid code page 'utf-8' (one of 437, "},
      {{"info", "-O0437", "a"}, 2, "vesk info: invalid code page '0437'"},
      {{"test", "a", "--codepage", ""}, 2, "vesk test: invalid code page ''"},
      {{"unpack", "-O", "cp 866", "a"}, 2, "invalid code page 'cp 866'"},
      {{"list", "a", "-O"}, 2, "option '-O' needs a value"},
      {{"unpack", "--raw-names", "-O", "866", "a"}, 2, "--raw-names keeps the stored bytes: no code page reads them"},
      {{"pack", "a", "-T"}, 2, "option '-T' needs a value"},
      {{"pack", "a", "-o"}, 2, "option '-o' needs a value"},
      {{"pack", "a", "--name"}, 2, "option '--name' needs a value"},
      {{"pack", "--force=yes", "a"}, 2, "option '--force' takes no value"},
      {{"pack", "-"}, 2, "--name NAME is needed when FILE is '-'"},
      {{"pack", "-", "--name", "A"}, 2, "-o OUT is needed when FILE is '-'"},
      {{"pack", "a", "--name", "A/B"}, 2, "holds a '\\', '/', ':' or control byte"},
      {{"pack", "a", "--name", "C:A"}, 2, "choose another with --name NAME"},
      // The backslash is doubled on every system: it separates nothing in a name.
      {{"pack", "a", "--name", "A\\B"}, 2, "stored name 'A\\\\B'"},
      {{"pack", "a", "--name", std::string("A\0B", 3)}, 2, "stored name 'A\\x00B' holds"},
      {{"pack", "a", "--name", "ABCDEFGH.TXTX"}, 2, "is 13 bytes, more than the 12"},
      {{"pack", "a", "--name="}, 2, "the stored name is empty"},
      {{"pack", "a", "--name", "A\x1B]0;X\x07"},
       2,
       "stored name 'A\\x1B]0;X\\x07' holds a '\\', '/', ':' or control byte"},
      {{"pack", "a", "--name", "A\x7F"}, 2, "or control byte"},
      {{"pack", "a", "--name", "."}, 2, "stored name '.' names a folder, which veskador cannot restore"},
      {{"pack", "a", "--name", ".."}, 2, "stored name '..' names a folder"},
      {{"pack", "..", "-o", "x.pak"}, 2, "choose one with --name NAME"},
      {{"pack", "a", "b", "-o", "x"}, 2, "-o names the output of one FILE only"},
      {{"pack", "a", "b", "--name", "A"}, 2, "--name names the stored name of one FILE only"},
      {{"pack", "a", "-"}, 2, "standard input ('-') is packed alone"},
      {{"pack", "-", "-"}, 2, "standard input ('-') is packed alone"},
      {{"pack", "a", "b", "--name", "A/B"}, 2, "--name names the stored name of one FILE only"},
      {{"info"}, 2, "vesk info: missing FILE"},
      {{"info", "-q", "x"}, 2, "unknown option '-q'"},
      {{"test"}, 2, "vesk test: missing FILE"},
      {{"cat"}, 2, "vesk cat: missing FILE"},
      {{"cat", "a", "b"}, 2, "unexpected argument 'b'"},
      {{"cat", "-q", "a"}, 2, "unknown option '-q'"},
      {{"info", "/nonexistent/x.pak"}, 1, "vesk info: /nonexistent/x.pak: No such file or directory"},
      {{"test", "/nonexistent/x.pak"}, 1, "vesk test: /nonexistent/x.pak: No such file or directory"},
      {{"cat", "/nonexistent/x.pak"}, 1, "vesk cat: /nonexistent/x.pak: No such file or directory"},
      {{"pack", "/nonexistent/x"}, 1, "vesk pack: /nonexistent/x: No such file or directory"},
      {{"cat", "/"}, 1, "vesk cat: / is a folder\n"},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Brackets keep empty arguments visible in the trace: unpack with an empty job count shows as
    // [unpack][a][-j][].
    for (const auto& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    const Outcome r = vesk_run(c.args);
    // The checks are EXPECT, not ASSERT, so a failing row is reported and the remaining rows still
    // run.
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // A usage error inside a known command must also point to that command's help: for `pack -T0
    // a` the text is "Try 'vesk pack --help'.". Rows with status 1, an empty command line, the
    // unknown words and `help` are left out. The test for empty args has to come before args[0] is
    // read.
    if (c.status == 2 && !c.args.empty() && c.args[0] != "frob" && c.args[0] != "--frob" && c.args[0] != "help") {
      EXPECT_NE(r.err.find("Try 'vesk " + c.args[0] + " --help'."), std::string::npos) << r.err;
    }
  }
}

TEST(VeskCommandLine, HelpAndVersion) {
  // Help wins over other complaints: `pack -fh` finds the h inside a cluster and succeeds without
  // a FILE, and `cat --help x` ignores the operand. `x` and `-d` are other spellings of unpack, so
  // they must show the usage of unpack under its full name.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--help"}, "Usage: vesk COMMAND"},
      {{"-h"}, "Usage: vesk COMMAND"},
      {{"help"}, "Usage: vesk COMMAND"},
      {{"--version"}, "vesk "},
      {{"-V"}, "writes packed files of version 1.10"},
      {{"pack", "--help"}, "Usage: vesk pack [OPTION]... FILE"},
      {{"pack", "-fh"}, "Usage: vesk pack"},
      {{"help", "pack"}, "Usage: vesk pack"},
      {{"info", "--help"}, "Usage: vesk info [-r] [--json] FILE..."},
      {{"test", "-h"}, "Usage: vesk test [-r] [--hash[=LIST]] [--json] [--strict] FILE..."},
      {{"list", "--help"}, "Usage: vesk list [-r] [--hash[=LIST]] [--json] FILE..."},
      {{"help", "list"}, "  -r, --recursive"},
      {{"--help"}, "  list FILE...   "},
      {{"cat", "--help", "x"}, "Usage: vesk cat [FILE]"},
      {{"unpack", "--help"}, "Usage: vesk unpack FILE..."},
      {{"x", "--help"}, "Usage: vesk unpack FILE..."},
      {{"-d", "-h"}, "Usage: vesk unpack FILE..."},
      {{"help", "x"}, "Usage: vesk unpack FILE..."},
      {{"--help"}, "(also 'vesk x FILE...' and 'vesk -d FILE...')"},
  };
  for (const auto& [args, out] : cases) {
    // Reading args[0] unchecked relies on each row having at least one argument; an empty row
    // would have to be guarded here first. The second word is added to the trace when there is
    // one.
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    const Outcome r = vesk_run(args);
    EXPECT_EQ(r.status, 0);
    // The expected text may stand anywhere in the output, which lets rows look for a line in the
    // middle of the help, such as the one for `list FILE...`.
    EXPECT_EQ(r.out.rfind(out, 0) == 0 || r.out.find(out) != std::string::npos, true) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(VeskCli, PackWritesBesideTheFileAndKeepsIt) {
  const Bytes data = sample_data(20000);
  const std::string file = make("data.bin", data);
  // A fixed time in the past, set before packing, shows that the output takes the input's
  // modification time and not the time of the run.
  set_modification_time(file, 1234567890, 123456789);
  const Outcome r = vesk_run({"pack", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // Comparing the whole listing, not just looking for the .pak, also catches a temporary file left
  // behind.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"data.bin", "data.bin.pak"}));
  EXPECT_EQ(read_file(file), data);
  std::string name;
  EXPECT_EQ(restore(read_file(file + ".pak"), &name), data);
  EXPECT_EQ(name, "data.bin");
  const struct timespec stamp = modification_time(file + ".pak");
  EXPECT_EQ(stamp.tv_sec, 1234567890);
  // The nanoseconds are rounded down to a multiple of the system's time step by integer division:
  // with a step of 100, 123456789 would become 123456700.
  EXPECT_EQ(stamp.tv_nsec, 123456789 / TIME_STEP_NS * TIME_STEP_NS);
  // Permissions as for any new file, not those of a private temporary file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat((file + ".pak").c_str(), &st), 0);
  // umask() has no form that merely reads, so the mask was fetched by setting it to 0 and putting
  // it back at once. With a mask of 022 the expected mode is 0666 & ~022 = 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// Windows files have no permission bits beyond the read-only attribute.
#ifndef _WIN32
TEST_F(VeskCli, PackGivesTheInputsPermissions) {
  // The umask does not narrow them: the packed file is a copy of the input.
  const mode_t mask = ::umask(022);
  struct Case {
    mode_t input;
    bool replace;  // over an existing OUT of mode 0666
  };
  // Under the umask 022 set above, the 0666 row is the telling one: a mode narrowed by the umask
  // would come out as 0644. The 0400 row needs a packed file that ends up read-only though it had
  // to be written first. In the last row the old OUT has 0666, and the result must be the input's
  // 0600, not the mode of the file it replaces.
  const Case cases[] = {{0600, false}, {0640, false}, {0755, false}, {0666, false}, {0400, false}, {0600, true}};
  for (const auto& c : cases) {
    // std::to_string prints the mode in decimal, so 0600 appears in a failure trace as 384.
    SCOPED_TRACE(std::to_string(c.input) + (c.replace ? " replacing" : ""));
    const std::string file = make("p.txt", sample_data(1000));
    ASSERT_EQ(::chmod(file.c_str(), c.input), 0);
    if (c.replace) {
      make("p.txt.pak", bytes("old"));
      ASSERT_EQ(::chmod((file + ".pak").c_str(), 0666), 0);
    }
    const Outcome r = vesk_run({"pack", "-f", file});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat((file + ".pak").c_str(), &st), 0);
    // The mask 07777 takes in the set-user-ID, set-group-ID and sticky bits as well, so none of
    // these may appear on the output either.
    EXPECT_EQ(st.st_mode & 07777, c.input);
    // Both files go before the next row: a file left at 0400 could not be opened for writing by
    // make() under an ordinary user, and a leftover mode would blur the next result.
    std::filesystem::remove(file);
    std::filesystem::remove(file + ".pak");
  }
  // Standard input has none: those of any new file.
  const Outcome r = vesk_run({"pack", "-", "-o", dir / "in.pak", "--name", "IN"}, "text");
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat((dir / "in.pak").c_str(), &st), 0);
  // A new file asks for 0666 and the umask 022 takes away the write bits of group and others:
  // 0644.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ::umask(mask);
}
#endif

TEST_F(VeskCli, PackOptions) {
  const Bytes data = sample_data(5000);
  const std::string file = make("in.txt", data);
  struct Case {
    std::vector<std::string> args;
    // Empty marks the one row that is expected to fail; the loop branches on it.
    std::string out;  // in the folder
    std::string stored;
  };
  // The rows cover the ways to spell an option: value apart, value glued to the short letter, `=`
  // after the long name, and clusters. "-f9o" is force, level 9 and an -o whose value is the next
  // argument. "TWELVE.BYTES" is exactly 12 bytes, the longest stored name accepted. Without --name
  // the stored name is that of the input file. Each row writes to a file of its own, so no row
  // depends on -f to replace another's output.
  const Case cases[] = {
      {{"-o", dir / "a.pak"}, "a.pak", "in.txt"},
      {{"-o" + dir / "b.pak", "-9"}, "b.pak", "in.txt"},
      {{"--output=" + dir / "c.pak", "--name", "C.TXT", "-1"}, "c.pak", "C.TXT"},
      {{"-n", "TWELVE.BYTES", "--output", dir / "d.pak", "--level=4"}, "d.pak", "TWELVE.BYTES"},
      {{"-f9o", dir / "e.pak", "--name=E"}, "e.pak", "E"},
      {{"-T1", "-o", dir / "f.pak"}, "f.pak", "in.txt"},
      {{"--threads=8", "-9", "-o", dir / "g.pak"}, "g.pak", "in.txt"},
      {{"--", "--name=ignored"}, "", ""},  // after "--" an operand: no such file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    // FILE comes before the row's options, so the test also requires that options are accepted
    // after an operand.
    std::vector<std::string> args{"pack", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = vesk_run(args);
    if (c.out.empty()) {
      // Two FILEs: in.txt is packed, the other is missing.
      EXPECT_EQ(r.status, 1);
      // After "--" the text "--name=ignored" is taken as a second FILE. Its absence sets status 1,
      // but the good in.txt must still be packed to its default name.
      EXPECT_EQ(r.err, "vesk pack: --name=ignored: No such file or directory\n");
      EXPECT_EQ(restore(read_file(dir / "in.txt.pak")), data);
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    std::string name;
    EXPECT_EQ(restore(read_file(dir / c.out), &name), data);
    EXPECT_EQ(name, c.stored);
  }
}

TEST_F(VeskCli, ExistingOutputNeedsForce) {
  const Bytes data = sample_data(3000);
  const std::string file = make("f.txt", data);
  const std::string out = make("f.txt.pak", bytes("keep me"));
  // The first run has no -f: it must refuse, leave the old content as it was and add nothing to
  // the folder.
  Outcome r = vesk_run({"pack", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("f.txt.pak already exists; use -f to replace it"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(out), bytes("keep me"));
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"f.txt", "f.txt.pak"}));

  r = vesk_run({"pack", "-f", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(restore(read_file(out)), data);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"f.txt", "f.txt.pak"}));

  // Packing a file onto itself would lose it.
  r = vesk_run({"pack", "-f", file, "-o", file, "--name", "F"});
  // Even -f does not permit this. Status 1 and the unchanged content together show that the input
  // was not truncated before the two paths were found to be the same file.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is the input file itself"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(file), data);
}

TEST_F(VeskCli, FailedPackLeavesNothing) {
  const std::string file = make("g.txt", bytes("some bytes"));
  // No such folder for OUT.
  Outcome r = vesk_run({"pack", file, "-o", dir / "missing/g.pak"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing/g.pak: No such file or directory"), std::string::npos) << r.err;
  // OUT is a folder.
  std::filesystem::create_directory(dir / "sub");
  r = vesk_run({"pack", file, "-o", dir / "sub"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is a directory"), std::string::npos) << r.err;
  // A folder given to -o is refused, not taken as the place in which to create g.txt.pak.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "sub"));
  // 2^31 bytes do not fit the size field (a sparse file costs no space).
  const std::string big = dir / "big.bin";
  // The file is made empty and then extended to 2147483648 bytes, one more than a signed 32-bit
  // number can hold. The shift is done in uintmax_t because 1 << 31 does not fit a 32-bit int.
  std::filesystem::resize_file(std::filesystem::path(make("big.bin", {})), std::uintmax_t{1} << 31);
  r = vesk_run({"pack", big, "--name", "BIG"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("2^31 bytes or more"), std::string::npos) << r.err;
  // One listing at the end covers the three failures: just the two inputs and the folder made by
  // the test may be there, with no partial or temporary output.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"big.bin", "g.txt", "sub"}));
}

TEST_F(VeskCli, PackFromStandardInputAndToStandardOutput) {
  // Over a megabyte: standard input goes through a temporary file.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1500000}}) {
    SCOPED_TRACE(size);
    const Bytes data = sample_data(size, 7);
    // The size is part of the name (s0.pak, s1.pak, s1500000.pak), so a later round does not meet
    // an existing output and needs no -f.
    std::string out_name = "s";
    out_name += std::to_string(size);
    out_name += ".pak";
    const std::string out = dir / out_name;
    Outcome r = vesk_run({"pack", "-", "-o", out, "--name", "S.BIN"}, text(data));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::string name;
    EXPECT_EQ(restore(read_file(out), &name), data);
    EXPECT_EQ(name, "S.BIN");

    // With -o - the packed bytes go to standard output, while the input again comes from standard
    // input; the file written just before serves as the expected result.
    r = vesk_run({"pack", "-", "-o", "-", "--name", "S.BIN"}, text(data));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes(r.out), read_file(out));  // the same bytes, streamed
  }
}

TEST_F(VeskCli, InfoListsEachFile) {
  const std::string ab = make("AB.PAK", example("AB.PAK"));
  const std::string r_pak = make("R.PAK", example("R.PAK"));
  const std::string junk = make("junk", bytes("this is not a packed file at all"));
  const Outcome r = vesk_run({"info", ab, junk, r_pak});
  // The junk file in the middle sets the status to 1 but does not stop the run: R.PAK after it is
  // still listed.
  EXPECT_EQ(r.status, 1);
  // The ratio is packed by unpacked size with three decimals: 37 / 8 = 4.625 and 54 / 315 = 0.171.
  // A tree with one leaf needs no bits to choose it, hence a longest code of 0; with two leaves it
  // is 1. An empty line parts the blocks, and the refused file leaves neither a block nor a second
  // empty line.
  EXPECT_EQ(r.out, "file: " + ab +
                       "\nname: AB.TXT\nversion: 1.10\nunpacked-size: 8\npacked-size: 37\nratio: 4.625\n"
                       "literal-leaves: 2\nliteral-longest-code: 1\nlength-leaves: 1\nlength-longest-code: 0\n"
                       "distance-leaves: 1\ndistance-longest-code: 0\n"
                       "\n"
                       "file: " +
                       r_pak +
                       "\nname: R.BIN\nversion: 1.10\nunpacked-size: 315\npacked-size: 54\nratio: 0.171\n"
                       "literal-leaves: 1\nliteral-longest-code: 0\nlength-leaves: 2\nlength-longest-code: 1\n"
                       "distance-leaves: 1\ndistance-longest-code: 0\n");
  EXPECT_EQ(r.err, "vesk info: " + junk + ": not a packed file\n");
}

TEST_F(VeskCli, InfoKeepsEachLineOneLine) {
  // A stored name with a line break, a backslash and a high byte, and an
  // empty file: every value stays on its line.
  BitWriter w;
  // Size 0 and three trees of a single leaf with an empty code: a complete packed file that has no
  // tokens to read.
  w.header("A\nB\\C\xE9", 0).tree({{"", 0}}).tree({{"", 0}}).tree({{"", 0}});
  const std::string odd = make("odd.pak", w.finish());
  const Outcome r = vesk_run({"info", odd});
  ASSERT_EQ(r.status, 0) << r.err;
  // A backslash is doubled on every system: it separates nothing in a name.
  EXPECT_NE(r.out.find("\nname: A\\x0AB\\\\C\\xE9\n"), std::string::npos) << r.out;
  // With an unpacked size of 0 there is nothing to divide by, so a dash takes the place of the
  // number.
  EXPECT_NE(r.out.find("\nratio: -\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nunpacked-size: 0\n"), std::string::npos) << r.out;
}

TEST_F(VeskCli, TestReportsEveryFile) {
  const std::string good = make("good.pak", example("AB.PAK"));
  Bytes cut = example("R.PAK");
  // Losing the last two bytes leaves the header and trees readable but makes the tokens run out
  // before the full size is restored.
  cut.resize(cut.size() - 2);
  const std::string truncated = make("cut.pak", cut);
  // Unpacked size 3, but the tokens make 7 bytes; 2 bytes follow them.
  BitWriter w = seven_a_tokens("O.BIN", 3);
  w.align().byte(0).byte(0);
  const std::string over = make("over.pak", w.finish());
  // veskador warns "Wrong Version" but restores it: OK, with the version.
  Bytes newer = example("AB.PAK");
  // Byte 26 of the file holds the minor version: 11 in place of 10 makes the report read 1.11.
  newer[26] = 11;
  const std::string version = make("v111.pak", newer);

  Outcome r = vesk_run({"test", good, truncated, over, version});
  // The truncated file alone causes this status; the run further down with just the sound and the
  // overlong file ends with 0.
  EXPECT_EQ(r.status, 1);
  // Results come in the order of the arguments, one line for each file. The overshoot is the bytes
  // made less the size declared: 7 - 3 = 4.
  EXPECT_EQ(r.out, good + ": OK, 0 bytes after the last token\n" + truncated +
                       ": FAILED: Read Past end of Read Buffer\n" + over +
                       ": OK, 2 bytes after the last token, the last token ends 4 bytes past the unpacked size (3)\n" +
                       version + ": OK (version 1.11, not 1.10), 0 bytes after the last token\n");
  // Standard error carries just the warning about the suspect file. The truncated file's failure
  // is a test result and stands on standard output, and another version number is no ground for a
  // warning.
  EXPECT_EQ(r.err, "vesk test: " + over +
                       ": decoded, but may be damaged: 2 bytes after the last token; the last token ends 4 bytes past "
                       "the unpacked size\n");

  r = vesk_run({"test", good, over});
  EXPECT_EQ(r.status, 0);
  r = vesk_run({"test", "-"}, text(example("R.PAK")));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "-: OK, 0 bytes after the last token\n");
}

// A file that decodes but may be damaged: restored and passed all the same
// (veskador restores it), and said so on standard error by every command
// that decodes it; --strict makes it fail the test.
TEST_F(VeskCli, SuspectFilesAreFlagged) {
  const std::string good = make("good.pak", example("AB.PAK"));
  // Single-leaf trees, 'A' and a match of 6: seven bytes, then two more.
  BitWriter w = seven_a_tokens("O.BIN", 7);
  w.align().byte(0x1A).byte(0x1A);
  // The bytes are kept because they are used twice, as a file on disk and as the standard input of
  // the last row.
  const Bytes suspect_bytes = w.finish();
  const std::string suspect = make("suspect.pak", suspect_bytes);
  const std::string why = "decoded, but may be damaged: 2 bytes after the last token";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // the start of standard output
    std::string err;
    // The default lets rows that do not read standard input leave this field out.
    std::string input = {};
  };
  // The same file yields status 0 or 1 depending on --strict alone, with the same message both
  // times, and --strict does not trouble the sound file. The unpack total is 8 bytes from AB.PAK
  // plus 7 from the suspect one, 15 in all, and the suspect file is counted among those restored.
  const Case cases[] = {
      {{"test", good, suspect},
       0,
       good + ": OK, 0 bytes after the last token\n" + suspect + ": OK, 2 bytes",
       "vesk test: " + suspect + ": " + why + "\n"},
      {{"test", "--strict", suspect}, 1, suspect + ": OK, 2 bytes", "vesk test: " + suspect + ": " + why + "\n"},
      {{"test", "--strict", good}, 0, good + ": OK", ""},
      {{"test", "--json", suspect, good}, 0, "[\n  {\"file\": ", "vesk test: " + suspect + ": " + why + "\n"},
      {{"unpack", "-d", dir / "out", good, suspect},
       0,
       "restored 2 files, 15 bytes; 1 may be damaged\n",
       "vesk unpack: " + suspect + ": " + why + "\n"},
      {{"unpack", "-c", suspect}, 0, "AAAAAAA", "vesk unpack: " + suspect + ": " + why + "\n"},
      // A stream is read to its end for the bytes after the last token.
      {{"unpack", "-d", dir / "piped", "-"},
       0,
       "restored 1 file, 7 bytes; 1 may be damaged\n",
       "vesk unpack: -: " + why + "\n",
       text(suspect_bytes)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const Outcome r = vesk_run(c.args, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
    // Standard error is compared whole, unlike standard output, so an extra message about the
    // sound file would fail the row.
    EXPECT_EQ(r.err, c.err);
  }
  // The output takes the name stored in the packed file, O.BIN, not that of suspect.pak, and it is
  // complete in spite of the warning.
  EXPECT_EQ(read_file(dir / "out/O.BIN"), bytes("AAAAAAA"));
  // The JSON keys: warning null for the sound file, the text for the other.
  const Outcome json = vesk_run({"test", "--json", suspect, good});
  // No --hash was given, so the three hash keys are present but null.
  const std::string no_hashes = "\"md5\": null, \"sha1\": null, \"sha256\": null";
  EXPECT_NE(json.out.find("\"overshoot\": 0, \"warning\": \"" + why + "\", " + no_hashes + ", \"error\": null}"),
            std::string::npos)
      << json.out;
  // The closing bracket in the expected text pins the sound file as the last element, which shows
  // that the array follows the order of the arguments.
  EXPECT_NE(json.out.find("\"overshoot\": 0, \"warning\": null, " + no_hashes + ", \"error\": null}\n]"),
            std::string::npos)
      << json.out;
}

// The expected result is not written out here: each file is run once by path and once through
// standard input, and the two must agree in status, output and messages. The set mixes sound,
// truncated, overlong and foreign files, so the failure paths are compared too.
TEST_F(VeskCli, StandardInputGivesTheNamedFilesResults) {
  Bytes cut = example("R.PAK");
  cut.resize(cut.size() - 2);
  Bytes trailing = example("AB.PAK");
  trailing.resize(trailing.size() + 5000, 0x5A);
  // The large sample is packed by the command itself, and its standard output becomes one of the
  // inputs below.
  const Outcome packed = vesk_run({"pack", "-", "-o", "-", "--name", "BIG.BIN"}, text(sample_data(1200000, 2)));
  ASSERT_EQ(packed.status, 0) << packed.err;
  const std::pair<const char*, Bytes> files[] = {
      {"AB.PAK", example("AB.PAK")}, {"R.PAK", example("R.PAK")},    {"cut.pak", cut},
      {"trailing.pak", trailing},    {"big.pak", bytes(packed.out)}, {"junk", bytes("Packed Fil, almost")},
  };
  // The named file's output with its name shown as "-".
  const auto as_stdin = [](const std::string& text, const std::string& path) {
    std::string out;
    std::size_t from = 0;
    // Each hit is replaced by a dash and the search goes on just past it: "PATH: OK" becomes "-:
    // OK". Text without the path comes back unchanged. The loop ends because a path is not empty
    // and so `from` moves forward with each hit.
    for (std::size_t at; (at = text.find(path, from)) != std::string::npos; from = at + path.size()) {
      out += text.substr(from, at - from) + "-";
    }
    return out + text.substr(from);
  };
  for (const auto& [name, data] : files) {
    const std::string path = make(name, data);
    for (const char* command : {"info", "test", "cat"}) {
      SCOPED_TRACE(std::string(command) + " " + name);
      const Outcome named = vesk_run({command, path});
      const Outcome piped = vesk_run({command, "-"}, text(data));
      EXPECT_EQ(piped.status, named.status);
      EXPECT_EQ(piped.out, as_stdin(named.out, path));
      EXPECT_EQ(piped.err, as_stdin(named.err, path));
    }
  }
}

TEST_F(VeskCli, CatWritesOnlyTheRestoredBytes) {
  for (std::size_t size : {std::size_t{0}, std::size_t{8193}, std::size_t{1200000}}) {
    SCOPED_TRACE(size);
    const Bytes data = sample_data(size, 3);
    const std::string file = make("c.bin", data);
    // The same file name is used for each size, so from the second round on c.bin.pak already
    // exists and -f is needed.
    ASSERT_EQ(vesk_run({"pack", "-f", file}).status, 0);
    Outcome r = vesk_run({"cat", file + ".pak"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes(r.out), data);
    // A sound file must give no message at all, since the restored bytes are all that cat is to
    // produce.
    EXPECT_EQ(r.err, "");
    r = vesk_run({"cat", "-"}, text(read_file(file + ".pak")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes(r.out), data);
  }
  // The overshooting last token is written whole, as veskador writes it.
  const Outcome r = vesk_run({"cat", "-"}, text(example("R.PAK")));
  EXPECT_EQ(r.out.size(), 315u);
}

TEST_F(VeskCli, CatFailureGoesToStandardError) {
  Bytes cut = example("R.PAK");
  cut.resize(cut.size() - 2);
  const std::string truncated = make("cut.pak", cut);
  Outcome r = vesk_run({"cat", truncated});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");  // nothing was restored before the failure
  // The reason is the one `vesk test` prints after "FAILED:", but here it goes to standard error,
  // which keeps standard output free for restored data.
  EXPECT_EQ(r.err, "vesk cat: " + truncated + ": Read Past end of Read Buffer\n");
  r = vesk_run({"cat", "-"}, "Not a Packed File, not really");
  EXPECT_EQ(r.status, 1);
  // Standard input is named "-" in messages, in the place where a path would stand.
  EXPECT_EQ(r.err, "vesk cat: -: not a packed file\n");
}

}  // namespace
}  // namespace vesk::test
