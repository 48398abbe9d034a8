// The servo's 95-byte parameter block: where each field lies. Everything that
// reads or writes a field of the block takes its offset from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace servoprog {

// Size of the servo's parameter block.
constexpr std::uint16_t PARAM_BLOCK_SIZE = 95;

// A servo's parameter block, byte for byte.
using ParamBlock = std::array<std::uint8_t, PARAM_BLOCK_SIZE>;

// Offsets and masks of the block that the codec touches.
constexpr std::size_t PB_UPPER_LIMIT = 0;  // word, counts of 8/49 us
constexpr std::size_t PB_LOWER_LIMIT = 2;  // word
constexpr std::size_t PB_ANGLE = 4;        // and its copy at 5
constexpr std::size_t PB_ANGLE_COPY = 5;
constexpr std::size_t PB_NEUTRAL = 6;     // offset binary, 0x80 = centre
constexpr std::size_t PB_DAMPING_1 = 10;  // word; sets 2..4 at 39, 41, 43
constexpr std::size_t PB_DAMPING_2 = 39;
constexpr std::size_t PB_DAMPING_3 = 41;
constexpr std::size_t PB_DAMPING_4 = 43;
constexpr std::size_t PB_SENSITIVITY = 12;
constexpr std::size_t PB_PWM_4 = 15;
constexpr std::size_t PB_PWM_3 = 17;
constexpr std::size_t PB_PWM_1 = 18;
constexpr std::size_t PB_PWM_2 = 19;
constexpr std::size_t PB_FLAGS = 37;
constexpr std::size_t PB_SET_SELECT = 38;       // bit 6: set 2 is the one shown
constexpr std::size_t PB_LEVEL_1_PWM = 53;      // then time, level 2 PWM, time, level 3 PWM, time
constexpr std::size_t PB_PROTECTION_TIME = 54;  // type 4: rztr2 position

constexpr std::uint8_t FLAG_OVERLOAD = 0x80;
constexpr std::uint8_t FLAG_LOST_ACT = 0x40;
constexpr std::uint8_t FLAG_LOST_NEUTRAL = 0x20;
constexpr std::uint8_t FLAG_SOFT_START = 0x10;
constexpr std::uint8_t FLAG_NARROW_BAND = 0x08;
constexpr std::uint8_t FLAG_SSR = 0x04;
constexpr std::uint8_t FLAG_REVERSE = 0x02;
constexpr std::uint8_t FLAG_REVERSE_COMPANION = 0x01;
constexpr std::uint8_t SET_SELECT_SET2 = 0x40;

// The servo's name (8 characters, '*' for a blank) and production date
// (day, month, year - 2000).
constexpr std::size_t PB_DAY = 48;
constexpr std::size_t PB_MONTH = 49;
constexpr std::size_t PB_YEAR = 50;
constexpr std::size_t PB_NAME = 64;
constexpr std::size_t PB_NAME_LENGTH = 8;

// The name field as text: '*' read as a blank, ending at the first zero byte.
std::string BlockName(const ParamBlock& block);
// The production date as "year/month/day" without leading zeros ("2021/9/3").
std::string BlockDate(const ParamBlock& block);
// Servos made before May 2020 do not know the factory-default command.
bool DefaultAllowed(const ParamBlock& block);

}  // namespace servoprog
