// A temporary directory tree for the port map tests, removed at the end of the test.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace test_support {

// Owns one directory made at construction and removes everything under it when destroyed; copying
// is deleted so only one object ever removes it.
class TempTree {
  public:
    TempTree() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quarvel-cfg-XXXXXX").string();
        // mkdtemp replaces the six X characters in the writable buffer and creates the directory
        // under that unique name.
        root_ = ::mkdtemp(pattern.data());
    }
    ~TempTree() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
        std::filesystem::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& root() const { return root_; }

    std::filesystem::path dir(const std::string& relative) const {
        auto path = root_ / relative;
        std::filesystem::create_directories(path);
        return path;
    }
    void file(const std::string& relative, const std::string& text) const {
        std::filesystem::create_directories((root_ / relative).parent_path());
        // The temporary stream writes the text and closes at the end of the statement, replacing
        // any file already there.
        std::ofstream(root_ / relative) << text;
    }
    void link(const std::string& relative, const std::filesystem::path& target) const {
        std::filesystem::create_directories((root_ / relative).parent_path());
        // The target is stored exactly as given, so it may be relative or point at nothing.
        std::filesystem::create_symlink(target, root_ / relative);
    }

  private:
    std::filesystem::path root_;
};

}  // namespace test_support
