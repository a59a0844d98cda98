// A staged install of the build tree, as the README's DESTDIR line makes
// one, and a guard that the user's own install record stays as it was.
#ifndef FERRY_TESTS_STAGE_H
#define FERRY_TESTS_STAGE_H

#include "harness.h"

#include <string>

namespace ferry_test {

// The user's install record, which the README's uninstall recipe reads:
// whatever a test installs, the record must stay as it was.
class RecordUnchanged {
public:
    RecordUnchanged();
    ~RecordUnchanged();
    RecordUnchanged(const RecordUnchanged&) = delete;
    RecordUnchanged& operator=(const RecordUnchanged&) = delete;

private:
    std::string before_;
};

// The component's install under prefix, staged in stage.
Result staged_install(const TempDir& stage, const std::string& prefix);

}  // namespace ferry_test

#endif
