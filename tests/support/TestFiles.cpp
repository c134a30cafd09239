/*
 * Gives tests a scratch folder that lives as long as its TempDir object, and helpers to fill, read
 * and compare what programs leave there. CopyExecutable places a program in such a folder with a
 * mode that lets other users run it. File contents are read and written as raw bytes, so line ends
 * survive, and SplitCrLf and JoinCrLf convert between such text and lines. MaskHandles then evens
 * out handle numbers that may differ from run to run.
 */
#include "TestFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace e2e {

TempDir::TempDir() {
    // mkdtemp replaces the six X in place, so it needs a writable buffer, and the string holds the
    // real name afterwards.
    std::string strTemplate = (fs::temp_directory_path() / "e2e-XXXXXX").string();
    if (!mkdtemp(strTemplate.data())) throw std::runtime_error("TempDir: mkdtemp failed");
    m_strPath = strTemplate;
    // mkdtemp creates the folder with mode 0700. Opening it to 0755 lets a program running under
    // another user enter it and read there.
    fs::permissions(m_strPath, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
}

TempDir::~TempDir() {
    // Every call here takes an error code, since an exception leaving a destructor would end the
    // test process.
    std::error_code udtError;
    // A test may have made folders read-only; give them back to the owner.
    fs::permissions(m_strPath, fs::perms::owner_all, fs::perm_options::add, udtError);
    // A folder is visited before the iterator descends into it, so its permissions are back by the
    // time the increment opens it.
    for (auto it = fs::recursive_directory_iterator(m_strPath, udtError);
         it != fs::recursive_directory_iterator(); it.increment(udtError))
        if (it->is_directory(udtError))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, udtError);
    fs::remove_all(m_strPath, udtError);
}

// Direct entries, without their path. They are sorted because directory_iterator gives them in no
// particular order.
std::vector<std::string> TempDir::Names() const {
    std::vector<std::string> strNames;
    for (const auto& udtEntry : fs::directory_iterator(m_strPath))
        strNames.push_back(udtEntry.path().filename().string());
    std::sort(strNames.begin(), strNames.end());
    return strNames;
}

std::string CopyExecutable(const std::string& xstrSource, const TempDir& xobjDir) {
    if (!fs::is_regular_file(xstrSource))
        throw std::runtime_error("executable not found: " + xstrSource);
    std::string strCopy = xobjDir / fs::path(xstrSource).filename().string();
    fs::copy_file(xstrSource, strCopy, fs::copy_options::overwrite_existing);
    // The mode is set outright, 0755, whatever the source file had.
    fs::permissions(strCopy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    return strCopy;
}

// An error while looking, such as a folder that may not be searched, counts as not existing.
bool FileExists(const std::string& xstrPath) {
    std::error_code udtError;
    return fs::exists(xstrPath, udtError);
}

// A file that cannot be opened reads as an empty string, so a caller who must tell the two apart
// needs FileExists.
std::string ReadFile(const std::string& xstrPath) {
    std::ifstream objIn(xstrPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(objIn), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& xstrPath, std::string_view xstrBytes) {
    std::ofstream objOut(xstrPath, std::ios::binary | std::ios::trunc);
    objOut.write(xstrBytes.data(), static_cast<std::streamsize>(xstrBytes.size()));
    if (!objOut) throw std::runtime_error("cannot write " + xstrPath);
}

// "a\r\nb" gives "a" and "b <no CR LF at the end>", while "a\r\n" gives just "a" and empty text
// gives no lines. A lone "\n" stays inside its line.
std::vector<std::string> SplitCrLf(std::string_view xstrText) {
    std::vector<std::string> strLines;
    size_t lngStart = 0;
    for (size_t lngEnd; (lngEnd = xstrText.find("\r\n", lngStart)) != std::string_view::npos;
         lngStart = lngEnd + 2)
        strLines.emplace_back(xstrText.substr(lngStart, lngEnd - lngStart));
    if (lngStart < xstrText.size())
        strLines.push_back(std::string(xstrText.substr(lngStart)) + " <no CR LF at the end>");
    return strLines;
}

std::string JoinCrLf(const std::vector<std::string>& xstrLines) {
    std::string strText;
    for (const std::string& strLine : xstrLines) strText += strLine + "\r\n";
    return strText;
}

// Works on its own copy of the lines. Input 0 and output 7 become 0 and H; 0 and -1 are kept
// because tests can rely on them, and lines of another form pass unchanged.
std::vector<std::string> MaskHandles(std::vector<std::string> xstrLines) {
    static const std::regex udtHandleLine(R"(^Standard Input: (-?\d+), Standard Output: (-?\d+)$)");
    auto fnMask = [](const std::string& xstrNumber) {
        return xstrNumber == "0" || xstrNumber == "-1" ? xstrNumber : std::string("H");
    };
    for (std::string& strLine : xstrLines) {
        std::smatch udtMatch;
        if (!std::regex_match(strLine, udtMatch, udtHandleLine)) continue;
        // The matches point into strLine, so the new text must be complete before it is assigned;
        // the full right-hand side is evaluated first.
        strLine =
            "Standard Input: " + fnMask(udtMatch[1]) + ", Standard Output: " + fnMask(udtMatch[2]);
    }
    return xstrLines;
}

}  // namespace e2e
