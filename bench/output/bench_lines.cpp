// BenchLines: writes $BENCH_LINES lines (default 100000), one Write each,
// for bench_output.
#include <cstdlib>
#include <string>

#include "modCarryOn.h"

CLSCONSOLE_PROGRAM(BENCH_LOG_NAME);

void modConsole::Main() {
    using namespace modCarryOn;
    Create();
    Initialize();
    const char* strCount = std::getenv("BENCH_LINES");
    const long lngCount = strCount != nullptr ? std::atol(strCount) : 100000;
    for (long lngLine = 1; lngLine <= lngCount; ++lngLine)
        Write(L"Line ", std::to_wstring(lngLine), L" of the benchmark's output", kCrLf);
    Release();
}
