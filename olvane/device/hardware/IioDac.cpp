#include "hardware/IioDac.h"

#include "hardware/Status.h"
#include "hardware/SysfsFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace olvane::device {

namespace fs = std::filesystem;

namespace {

std::optional<double> number(const std::string &text) {
    std::istringstream in(text);
    double value = 0;
    if (!(in >> value) || !(in >> std::ws).eof() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Raw values are worked out in doubles, which hold integers exactly only up to
// 2^53; a limit past that would come back as another value, or overflow.
constexpr long kMaxExactRaw = 1L << 53;

bool exactInDouble(long raw) {
    return raw >= -kMaxExactRaw && raw <= kMaxExactRaw;
}

// "[min step max]" or "v0 v1 ...", all integers.
bool parseAvailable(const std::string &text, long &min, long &step, long &max,
                    std::vector<long> &values) {
    const bool bracketed = !text.empty() && text.front() == '[';
    std::istringstream in(bracketed ? text.substr(1, text.find(']') - 1) : text);
    std::vector<long> numbers;
    long value = 0;
    while (in >> value)
        numbers.push_back(value);
    if (!in.eof() || numbers.empty())
        return false;
    if (bracketed) {
        if (numbers.size() != 3 || numbers[1] <= 0 || numbers[2] < numbers[0])
            return false;
        min = numbers[0];
        step = numbers[1];
        max = numbers[2];
        return true;
    }
    std::sort(numbers.begin(), numbers.end());
    values = numbers;
    min = numbers.front();
    max = numbers.back();
    return true;
}

} // namespace

IioDac::IioDac(const std::string &sysfsRoot, const std::string &device,
               const std::vector<int> &channels, long rawMax, FailureReport report)
    : report_(std::move(report)) {
    const fs::path devices = fs::path(sysfsRoot) / "bus/iio/devices";
    std::vector<std::pair<std::string, std::string>> found; // entry, name
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(devices, ec)) {
        const std::string id = entry.path().filename().string();
        if (id.rfind("iio:device", 0) == 0)
            found.emplace_back(id, readAttribute(entry.path() / "name").value_or(""));
    }
    if (ec)
        throw std::runtime_error("cannot list " + devices.string() + ": " + ec.message());
    std::sort(found.begin(), found.end());
    std::vector<std::string> matches;
    std::string known;
    for (const auto &[id, name] : found) {
        known += (known.empty() ? "" : ", ") + id + " (" + name + ")";
        if (id == device || name == device) {
            matches.push_back(id);
            label_ = id + " (" + name + ")";
        }
    }
    if (matches.empty()) {
        throw std::runtime_error("no IIO device '" + device + "' in " + devices.string() +
                                 (known.empty() ? " (it has none)" : "; there are " + known));
    }
    if (matches.size() > 1) {
        throw std::runtime_error("more than one IIO device is named '" + device +
                                 "'; name one as iio:deviceN: " + known);
    }
    const std::string dir = (devices / matches.front()).string();
    for (const int index : channels)
        channels_.push_back(openChannel(dir, index, rawMax));
    // Off first, then the value nearest 0 V, so the output never shows a
    // stale value while it is being set up.
    for (size_t i = 0; i < channels_.size(); ++i) {
        Channel &c = channels_[i];
        c.written = nearestRaw(i, 0.0);
        const std::pair<std::string, std::string> writes[] = {
            {c.powerdown, "1"}, {c.raw, std::to_string(nearestRaw(i, 0.0))}};
        for (const auto &[path, text] : writes) {
            if (path.empty())
                continue;
            if (const int error = writeAttribute(path, text); error != 0) {
                throw std::runtime_error("cannot write " + text + " to " + path + ": " +
                                         attributeErrorText(error));
            }
        }
    }
}

IioDac::Channel IioDac::openChannel(const std::string &dir, int index, long rawMax) const {
    Channel c;
    c.name = "out_voltage" + std::to_string(index);
    // An attribute shared by all channels drops the index: out_voltage_scale.
    auto attribute = [&](const std::string &suffix) -> std::optional<std::string> {
        if (auto own = readAttribute(dir + "/" + c.name + suffix))
            return own;
        return readAttribute(dir + "/out_voltage" + suffix);
    };
    auto fail = [&](const std::string &why) { return std::runtime_error(label_ + ": " + why); };
    c.raw = dir + "/" + c.name + "_raw";
    if (!fs::exists(c.raw))
        throw fail("no channel " + c.name + " (" + c.raw + " is missing)");
    const auto scale = attribute("_scale");
    const auto scaleValue = scale ? number(*scale) : std::nullopt;
    if (!scaleValue || *scaleValue <= 0)
        throw fail(c.name + "_scale is missing or not a positive number");
    c.scale = *scaleValue;
    if (const auto offset = attribute("_offset")) {
        const auto value = number(*offset);
        if (!value)
            throw fail(c.name + "_offset is not a number: '" + *offset + "'");
        c.offset = *value;
    }
    if (const auto available = attribute("_raw_available")) {
        if (!parseAvailable(*available, c.min, c.step, c.max, c.values)) {
            throw fail(c.name + "_raw_available is neither [min step max] nor a list: '" +
                       *available + "'");
        }
    } else if (rawMax > 0) {
        c.max = rawMax;
    } else {
        throw fail(c.name + " has no _raw_available; give its largest raw value (--iio-raw-max)");
    }
    const bool exact =
        exactInDouble(c.min) && exactInDouble(c.max) && exactInDouble(c.step) &&
        std::all_of(c.values.begin(), c.values.end(), [](long v) { return exactInDouble(v); });
    if (!exact) {
        throw fail(c.name + ": raw values beyond +-2^53 (" + std::to_string(kMaxExactRaw) +
                   ") cannot be worked out exactly");
    }
    if (const Range volts = voltsOf(c); !std::isfinite(volts.low) || !std::isfinite(volts.high))
        throw fail(c.name + ": its scale and offset give no finite range in volts");
    if (fs::exists(dir + "/" + c.name + "_powerdown"))
        c.powerdown = dir + "/" + c.name + "_powerdown";
    return c;
}

Range IioDac::voltsOf(const Channel &c) {
    return {(static_cast<double>(c.min) + c.offset) * c.scale / 1000.0,
            (static_cast<double>(c.max) + c.offset) * c.scale / 1000.0};
}

Range IioDac::range(size_t channel) const {
    return voltsOf(channels_[channel]);
}

long IioDac::nearestRaw(size_t channel, double volts) const {
    const Channel &c = channels_[channel];
    // Clamped first: past the range every listed value is equally far in a
    // double, and the top or bottom must win, never the first listed.
    const double exact = std::clamp(volts * 1000.0 / c.scale - c.offset, static_cast<double>(c.min),
                                    static_cast<double>(c.max));
    if (!c.values.empty()) {
        return *std::min_element(
            c.values.begin(), c.values.end(),
            [exact](long a, long b) {
                return std::fabs(static_cast<double>(a) - exact) <
                       std::fabs(static_cast<double>(b) - exact);
            });
    }
    const double steps = (exact - static_cast<double>(c.min)) / static_cast<double>(c.step);
    const double last = static_cast<double>((c.max - c.min) / c.step);
    return c.min + static_cast<long>(std::clamp(std::round(steps), 0.0, last)) * c.step;
}

uint32_t IioDac::output(size_t channel, double volts) {
    Channel &c = channels_[channel];
    const long raw = nearestRaw(channel, volts);
    if (!enabled_ && c.powerdown.empty()) {
        c.pending = raw;
        return 0;
    }
    const int error = writeRaw(c, raw);
    return error == 0 ? 0 : statusForErrno(error);
}

int IioDac::writeRaw(Channel &c, long raw) {
    const int error = write(c.raw, std::to_string(raw));
    if (error == 0)
        c.written = raw;
    return error;
}

int IioDac::write(const std::string &path, const std::string &text) {
    const int error = writeAttribute(path, text);
    if (error != 0 && report_)
        report_("attribute=" + path, attributeErrorText(error));
    return error;
}

uint32_t IioDac::outputAll(double volts) {
    return outputs(std::vector<std::optional<double>>(channels_.size(), volts));
}

uint32_t IioDac::outputs(const std::vector<std::optional<double>> &volts) {
    struct Before {
        long written;
        std::optional<long> pending;
    };
    std::vector<Before> before;
    for (const Channel &c : channels_)
        before.push_back({c.written, c.pending});
    for (size_t i = 0; i < channels_.size() && i < volts.size(); ++i) {
        if (!volts[i])
            continue;
        if (const uint32_t status = output(i, *volts[i]); status != 0) {
            // Step back over what was done, as enable() does.
            while (i-- > 0) {
                Channel &done = channels_[i];
                done.pending = before[i].pending;
                if (done.written != before[i].written)
                    writeRaw(done, before[i].written);
            }
            return status;
        }
    }
    return 0;
}

uint32_t IioDac::enable() {
    for (size_t i = 0; i < channels_.size(); ++i) {
        Channel &c = channels_[i];
        int error = 0;
        if (c.pending)
            error = writeRaw(c, *c.pending);
        if (error == 0 && !c.powerdown.empty())
            error = write(c.powerdown, "0");
        if (error != 0) {
            // All or none: the device reports the outputs disabled, so the
            // channels done so far go back to 0 V.
            while (i-- > 0) {
                Channel &done = channels_[i];
                if (!done.powerdown.empty())
                    write(done.powerdown, "1");
                else if (done.pending)
                    writeRaw(done, nearestRaw(i, 0.0));
            }
            return statusForErrno(error);
        }
    }
    for (Channel &c : channels_)
        c.pending.reset();
    enabled_ = true;
    return 0;
}

uint32_t IioDac::disable() {
    if (!enabled_)
        return 0;
    for (size_t i = 0; i < channels_.size(); ++i) {
        Channel &c = channels_[i];
        const long set = c.written;
        const int error =
            c.powerdown.empty() ? writeRaw(c, nearestRaw(i, 0.0)) : write(c.powerdown, "1");
        if (error != 0) {
            // All or none: the device reports the outputs enabled, so the
            // channels done so far drive again.
            while (i-- > 0) {
                Channel &done = channels_[i];
                if (!done.powerdown.empty())
                    write(done.powerdown, "0");
                else if (done.pending)
                    writeRaw(done, *done.pending);
                done.pending.reset();
            }
            return statusForErrno(error);
        }
        if (c.powerdown.empty())
            c.pending = set;
    }
    enabled_ = false;
    return 0;
}

} // namespace olvane::device
