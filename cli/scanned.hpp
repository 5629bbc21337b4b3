// What vesk scan and vesk unpack --scan share: a FILE opened for scanning,
// scanned with vesk's failures, and the finds as the tool names them.
#pragma once

#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "options.hpp"
#include "output_file.hpp"
#include "recover.hpp"
#include "scan.hpp"
#include "walk.hpp"

namespace vesk::cli {

// --deep[=N]: the restored layers scanned as well (N from 1 to 99, 3
// without N; 0 without the option). UsageError for another N.
unsigned deep_of(const ParsedArgs& parsed);
constexpr OptionSpec DEEP_OPTION{0, "deep", false, true};

// path, or standard input for "-", at any size: a regular file is read in
// place, anything else first taken whole into a spool. Throws Failure.
std::unique_ptr<Source> open_scanned(const std::string& path, std::istream& in);

// scan_packed over the whole source into summary, a failed read a Failure
// about path (the finds handed on before it stand, counted in summary).
void scan_source(Source& source, const std::string& path, const ScanOptions& options, ScanSummary& summary,
                 const FindSink& sink);

// Where finds[i] lies, as the tool shows it: its offset, after the place of
// the find whose restored bytes hold it and a colon ("10:1000:700": at 700
// of what the find at 1000 restores, itself at 1000 of what the find at 10
// of the FILE restores).
std::string find_place(const std::vector<Find>& finds, std::size_t i);

// "whole", "suspect", "damaged".
std::string_view status_name(FindStatus status);

// vesk unpack --scan: the finds of each FILE as the packed files to
// restore, in order of offset, each named "FILE@OFFSET" and read from its
// span (find_span) of the FILE, opened once for all its finds; a FILE that
// cannot be read, or holds no find, is an entry that failed. To recover, a
// damaged find's span goes on to the next find that no other holds (or the
// end of the FILE): whatever the damage, the rest may be its own. One that
// another packed file cuts goes on past that file, whose bytes are foreign
// to it (FoundSpan::foreign_begin).
std::vector<FoundFile> scanned_files(const std::vector<std::string>& operands, std::istream& in, bool recovering);

// Recovery options given for a FILE fitted to a find in it: the bad bytes
// of the FILE's map as bytes of the find's span, and the end not known for
// a damaged find (the span may go on past it).
void fit_to_find(RecoverOptions& options, const FoundSpan& span);

// A find's span as the packed file to read.
std::unique_ptr<Source> open_span(const FoundSpan& span);

}  // namespace vesk::cli
