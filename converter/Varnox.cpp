// Process entry of Varnox. On Windows the program is linked for the windowed
// subsystem; mingw's start-up code calls main there as well.
#include "modVarnox.h"
#include "modVarnoxPlatform.h"

int main(int argc, char** argv) {
    modVarnoxPlatform::SetProcessArguments(argc, argv);
    return modVarnox::Main();
}
