/*
 * Turns a slider position into volts by negating it and dividing by 1000, as a double and as text
 * built with integer arithmetic alone.
 */
#include "ChannelVolts.h"

#include <QLocale>

double PositionVolts(int32_t position) {
    // Negating in 64 bits keeps INT32_MIN exact and turns 0 into +0.0.
    return static_cast<double>(-static_cast<int64_t>(position)) / 1000.0;
}

std::string VoltageText(int32_t position, const std::string &decimalSeparator) {
    const int64_t millivolts = -static_cast<int64_t>(position);
    const uint64_t magnitude =
        millivolts < 0 ? -static_cast<uint64_t>(millivolts) : static_cast<uint64_t>(millivolts);
    std::string text = millivolts < 0 ? "-" : "";
    text += std::to_string(magnitude / 1000);
    uint64_t fraction = magnitude % 1000;
    // A zero fraction would never leave the loop below. Position -1050 leaves 50, stripped to 5
    // with two digits, so one zero is padded back for 1.05.
    if (fraction != 0) {
        int digits = 3;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        std::string decimals = std::to_string(fraction);
        text += decimalSeparator;
        text += std::string(digits - decimals.size(), '0') + decimals;
    }
    return text;
}

std::string LocaleDecimalSeparator() {
    return QLocale().decimalPoint().toStdString();
}
