// LogStream, NoLogStream, NoLogRaw: a program whose log's name is LOG_NAME
// ("" for none) writes a line and ends.
#include "modCarryOn.h"

CLSCONSOLE_PROGRAM(LOG_NAME);

void modConsole::Main() {
    using namespace modCarryOn;
    Create();
    Initialize();
    Write(L"Done.", kCrLf);
    Log(L"A line of its own.");
    Release();
}
