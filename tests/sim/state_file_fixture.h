// A folder of its own for each test's state files, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

// The folder lives as long as the object, so declare it before whatever uses its paths.
class StateFolder {
public:
    StateFolder() {
        static std::atomic<unsigned> count{0};
        // Null when no test is running, hence the fallback name. The counter keeps apart several
        // folders made in one process.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = std::filesystem::temp_directory_path() /
                  ("trevalon-state-" + std::string(info ? info->name() : "test") + "-" +
                   std::to_string(reinterpret_cast<std::uintptr_t>(this) % 100000) + "-" +
                   std::to_string(count++));
        // Clears what an earlier run may have left under the same name, so the test starts with an
        // empty folder.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    ~StateFolder() {
        // Errors are collected and dropped, since an exception leaving a destructor would end the
        // program.
        std::error_code ignored;
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(folder_, ignored);
    }
    // Builds the path without creating anything; an empty name gives the folder itself.
    std::string Path(const std::string& name) const { return (folder_ / name).string(); }

    static void Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A file that cannot be opened reads as empty.
    static std::vector<std::uint8_t> Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::filesystem::path folder_;
};

}  // namespace testsupport
