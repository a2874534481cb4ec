// Constants the tests' reference computations share.
#pragma once

inline constexpr double kPi = 3.14159265358979323846;
