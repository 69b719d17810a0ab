// A folder of its own for one test, removed with everything in it at the end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace testsupport {

class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("trevalon-" + std::string(test != nullptr ? test->name() : "test") + "-" +
                 std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes the file read-only for this process; false when the system lets this user write it all
// the same (root ignores permission bits; an immutable attribute stops it where there is one).
inline bool MakeReadOnly(const std::string& path) {
    namespace fs = std::filesystem;
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    auto writable = [&] { return static_cast<bool>(std::ofstream(path, std::ios::app | std::ios::binary)); };
    if (!writable()) return true;
    const std::string immutable = "chattr +i '" + path + "' >/dev/null 2>&1";
    return std::system(immutable.c_str()) == 0 && !writable();
}

inline void MakeWritable(const std::string& path) {
    const std::string mutableAgain = "chattr -i '" + path + "' >/dev/null 2>&1";
    [[maybe_unused]] const int ignored = std::system(mutableAgain.c_str());
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace testsupport
