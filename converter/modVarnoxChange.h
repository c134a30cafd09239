// modVarnoxChange: a change of one file, planned on a copy of its header
// bytes and applied in place or to an --output copy.
#pragma once

#include <string>

#include "modVarnoxArguments.h"
#include "modVarnoxPrint.h"

namespace modVarnoxChange {

// Plans and (unless a dry run) makes the change the options ask for in the
// file; the report says what changed, or why nothing did.
modVarnoxPrint::FileReport ChangeFile(const std::string& xstrPath,
                                      const modVarnoxArguments::Options& xudtOptions);

}  // namespace modVarnoxChange
