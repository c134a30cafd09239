// modVarnoxChange: a change of one file, planned on a copy of its header
// bytes and applied in place or to an --output copy.
#pragma once

#include <cstdint>
#include <string>

#include "modVarnoxArguments.h"
#include "modVarnoxPrint.h"

namespace modVarnoxChange {

// Where the next of the files rebased together goes (--rebase ADDRESS with
// several files): upwards its base, with --rebase-down the top its image
// ends at. A file that is rebased (or would be, in a dry run) moves it
// past its image's range; a file that fails takes no range.
struct RebaseCursor {
    uint64_t lngNext = 0;
    bool blnFull = false;  // upwards, the last image ended at the top of the address space
};

// Plans and (unless a dry run) makes the change the options ask for in the
// file; the report says what changed, or why nothing did. A rebase takes
// its base from the cursor and moves it on (without one, --rebase's
// address).
modVarnoxPrint::FileReport ChangeFile(const std::string& xstrPath,
                                      const modVarnoxArguments::Options& xudtOptions,
                                      RebaseCursor* xudtCursor = nullptr);

}  // namespace modVarnoxChange
