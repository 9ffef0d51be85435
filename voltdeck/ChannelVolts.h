// Slider positions as volts: one position step is 1 mV and the sign is inverted,
// so the top end of a slider (its Min) is its highest voltage.
#pragma once

#include <cstdint>
#include <string>

// The double nearest to -position / 1000; position 0 gives +0.0, never -0.0.
double PositionVolts(int32_t position);

// -position / 1000 in general decimal form: no exponent, no trailing zeros, the
// separator only before a remaining fraction, "-" before negative values, "0" for zero.
// Positions are integers, so the text is exact with at most three decimals (at most
// ten significant digits, so fifteen-digit formatting never rounds).
std::string VoltageText(int32_t position, const std::string &decimalSeparator);

// The decimal separator of the user's locale settings (Qt's default locale, which is
// the system locale unless a program sets another); "." in the C locale.
std::string LocaleDecimalSeparator();
