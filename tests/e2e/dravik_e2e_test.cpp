// Dravik, native, in a pseudo-terminal: the name typed key by key or read
// from a "<" file, output to a ">" file, its log; the terminal given back.
#include <gtest/gtest.h>

#include <map>

#include "dialogues.h"

namespace e2e {
namespace {

class Dravik : public testing::TestWithParam<Dialogue> {};

TEST_P(Dravik, ReadsTheNameAndGivesTheTerminalBack) {
    RunAndCheck(Build::kNative, "Dravik", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, Dravik, testing::ValuesIn(DravikDialogues()),
                         [](const testing::TestParamInfo<Dialogue>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace e2e
