// Process entry of the console programs, on both builds (the Windows
// programs are linked as windowed programs, then marked as console programs
// by Varnox).
//
// The backend starts before Main and ends once Main has returned; an
// exception escaping Main ends the backend too before the process ends as an
// uncaught exception ends it.
#include "backend.h"
#include "modConsole.h"

namespace backend = clsconsole::detail::backend;

int main() {
    backend::Start();
    try {
        modConsole::Main();
    } catch (...) {
        backend::End();
        throw;
    }
    backend::End();
    return 0;
}
