// A sysfs tree in a temporary folder, laid out as the kernel does: IIO
// devices under devices/, reached through symlinks in bus/iio/devices.
#pragma once

#include <string>

namespace olvane::test {

class SysfsTree {
public:
    SysfsTree();
    ~SysfsTree();
    SysfsTree(const SysfsTree &) = delete;
    SysfsTree &operator=(const SysfsTree &) = delete;

    const std::string &root() const { return root_; }
    // Writes one attribute of an IIO device (iio:deviceN), making the device.
    void set(const std::string &device, const std::string &attribute, const std::string &value);
    // The attribute's text without its trailing newline.
    std::string get(const std::string &device, const std::string &attribute) const;
    void remove(const std::string &device, const std::string &attribute);
    // Puts a directory where the attribute was, so that writing it fails
    // even for root, who passes every file mode.
    void refuseWrites(const std::string &device, const std::string &attribute);
    // Puts a FIFO where the attribute was: opening it for writing blocks until
    // someone reads it, which nobody does.
    void makeFifo(const std::string &device, const std::string &attribute);

private:
    std::string path(const std::string &device, const std::string &attribute) const;
    std::string root_;
};

} // namespace olvane::test
