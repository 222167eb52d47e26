// Display matrices: the 3x3 transform (16.16 fixed point, last column 2.30) that says how a
// stored picture is shown, and its side-data form of nine little-endian 32-bit words.
#pragma once

#include <cstdint>

inline constexpr int DISPLAY_MATRIX_SIZE = 36;

// The matrix that rotates by `degrees` counter-clockwise and then mirrors. False when the angle
// is not a finite number.
bool display_matrix_make(int32_t m[9], double degrees, bool hflip, bool vflip);

// The counter-clockwise angle of the rotation part in degrees, and whether the matrix mirrors
// (the horizontal flip then removed from the angle).
double display_matrix_rotation(const int32_t m[9], bool *hflip);

void display_matrix_to_bytes(const int32_t m[9], uint8_t out[DISPLAY_MATRIX_SIZE]);
void display_matrix_from_bytes(const uint8_t in[DISPLAY_MATRIX_SIZE], int32_t m[9]);
