// Every test program gets a temporary folder of its own: before any test runs, TMPDIR is
// pointed at a fresh folder below the usual temporary folder, so that files a test writes
// through std::filesystem::temp_directory_path() (and those of the programs it starts) never
// meet those of another test process, such as a second test run at the same time. The folder
// is removed when the program ends.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class ProcessTempFolder {
public:
    ProcessTempFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/strevane-test-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
            ::setenv("TMPDIR", m_path.c_str(), 1);
        }
    }
    ~ProcessTempFolder() {
        if (!m_path.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_path, ec);
        }
    }
    ProcessTempFolder(const ProcessTempFolder&) = delete;
    ProcessTempFolder& operator=(const ProcessTempFolder&) = delete;

private:
    std::string m_path;
};

const ProcessTempFolder g_folder;

} // namespace
