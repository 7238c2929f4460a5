// The readers of the numbers in a stored policy record (stored_numbers.cpp).
#pragma once

#include <cstdint>

namespace dravretention {

// The readers of the stored text of a policy record, with 32-bit results whatever the width
// of long. read_stored_int32 reads like strtol in base 10: blanks skipped, optional sign,
// decimal digits up to the first other character, 0 without digits, and clamped to
// INT32_MIN..INT32_MAX. read_stored_uint32 reads like strtoul in base 0: blanks, optional sign,
// "0x"/"0X" hexadecimal, a leading "0" octal, else decimal; 0 without digits; a magnitude beyond
// UINT32_MAX reads as UINT32_MAX (also with a minus), else a minus negates modulo 2^32. Neither
// rejects any text; null reads as 0.
int32_t read_stored_int32(const char *text) noexcept;
uint32_t read_stored_uint32(const char *text) noexcept;

}  // namespace dravretention
