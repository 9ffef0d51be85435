// A folder of a test's own under /tmp, with the files it writes there.
#pragma once

#include <string>

namespace olvane::test {

// A folder of its own under /tmp, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    // Writes `text` to a new file path()/name of `mode`, replacing what was
    // there; returns the full path. Throws std::runtime_error when it cannot.
    std::string write(const std::string &name, const std::string &text, unsigned mode = 0644) const;

private:
    std::string path_;
};

} // namespace olvane::test
