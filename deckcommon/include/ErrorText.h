// Status-bar texts for failed device library calls.
#pragma once

#include <cstdint>
#include <string>

// The three codes with names, by their Windows names; any other as "Error <n>".
std::string ErrorText(uint32_t code);

// The library operations whose failures reach the status line.
enum class FailedCall { Connect, DIO_Configure, DIO_ReadAll, DIO_WriteAll };

// The whole status message: ErrorText(code) followed by " from <operation>.".
std::string StatusMessage(uint32_t code, FailedCall call);
