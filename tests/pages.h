// The manual pages as a reader sees them, for the cases that read them.
#ifndef FERRY_TESTS_PAGES_H
#define FERRY_TESTS_PAGES_H

#include "harness.h"

#include <string>

namespace ferry_test {

// A manual page (gzipped when its name ends in .gz) as groff renders it in
// plain text, tables laid out, with lines long enough that no paragraph of
// these pages breaks.  "" after a failure, which the case has been told.
std::string rendered_page(const std::string& path, const TempDir& dir);

// A section of a rendered page: the lines after its heading, up to the next
// heading or the page's foot (both start at the margin), as one line with
// single blanks.
std::string section(const std::string& page, const std::string& heading);

}  // namespace ferry_test

#endif
