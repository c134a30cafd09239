// Process entry of Varnox. On Windows the program is linked for the windowed
// subsystem; mingw's start-up code calls main there as well.
#include "modVarnox.h"
#include "modVarnoxPlatform.h"

int main(int xlngCount, char** xstrValues) {
    modVarnoxPlatform::SetProcessArguments(xlngCount, xstrValues);
    return modVarnox::Main();
}
