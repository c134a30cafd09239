// An in-memory modVarnoxPlatform for the decision tests: files are byte
// vectors in a table, the report lines are kept, and every write is logged,
// so a test sees what Varnox decided and what it wrote without touching the
// disk. Real files stay for what only they show (root, locks, a concurrent
// writer): those tests run the real program.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fake_platform {

struct File {
    std::vector<uint8_t> data;
    bool readOnly = false;
    bool directory = false;
    int64_t accessed = 1000;
    int64_t modified = 2000;
};

// A write or a change of length, as the program made it.
struct Write {
    std::string path;
    int64_t offset = 0;
    std::vector<uint8_t> data;  // empty for a change of length
    int64_t length = -1;        // the new length, for SetLength
};

struct State {
    std::map<std::string, File> files;  // by name; names are looked up ignoring ASCII case
    std::map<std::string, std::string> environment;
    std::vector<std::string> out;
    std::vector<std::string> err;
    std::vector<Write> writes;
    std::vector<std::string> openedForWriting;
    int64_t bytesRead = 0;          // by ReadAt, over the whole run
    bool outputFails = false;       // every report line fails to be written
    bool growsAfterItsEnd = false;  // a byte is appended once the file's last byte is read
    std::string growingFile;        // with growsAfterItsEnd: only this file grows; empty: any
    bool setLengthFails = false;    // SetLength fails (a full quota, an I/O error)
    bool boxShown = false;
};

// The state of the fake; Reset empties it.
State& Fake();
void Reset();

}  // namespace fake_platform
