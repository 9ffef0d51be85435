#include "SysfsTree.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

namespace olvane::test {

namespace fs = std::filesystem;

SysfsTree::SysfsTree() {
    std::string pattern = (fs::temp_directory_path() / "olvane-sysfs-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    root_ = pattern;
    fs::create_directories(fs::path(root_) / "bus/iio/devices");
}

SysfsTree::~SysfsTree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
}

std::string SysfsTree::path(const std::string &device, const std::string &attribute) const {
    return (fs::path(root_) / "devices/platform/dac" / device / attribute).string();
}

void SysfsTree::set(const std::string &device, const std::string &attribute,
                    const std::string &value) {
    const fs::path target = fs::path(root_) / "devices/platform/dac" / device;
    const fs::path link = fs::path(root_) / "bus/iio/devices" / device;
    if (!fs::exists(target)) {
        fs::create_directories(target);
        fs::create_directory_symlink(fs::path("../../../devices/platform/dac") / device, link);
    }
    std::ofstream(path(device, attribute)) << value << '\n';
}

std::string SysfsTree::get(const std::string &device, const std::string &attribute) const {
    std::ifstream in(path(device, attribute));
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

void SysfsTree::remove(const std::string &device, const std::string &attribute) {
    fs::remove(path(device, attribute));
}

void SysfsTree::refuseWrites(const std::string &device, const std::string &attribute) {
    fs::remove(path(device, attribute));
    fs::create_directory(path(device, attribute));
}

void SysfsTree::makeFifo(const std::string &device, const std::string &attribute) {
    fs::remove(path(device, attribute));
    if (mkfifo(path(device, attribute).c_str(), 0600) != 0)
        throw std::runtime_error("cannot make a FIFO at " + path(device, attribute));
}

} // namespace olvane::test
