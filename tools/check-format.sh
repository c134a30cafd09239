#!/usr/bin/env bash
# Checks that every C and C++ source the repository tracks is formatted as
# .clang-format says; prints each place that is not and fails. To fix:
#   git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "formatting: $(git ls-files '*.c' '*.cpp' '*.h' | wc -l) files as .clang-format says"
